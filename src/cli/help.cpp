// The door's --help and --version. A board's command line (a node number, /P=14, /C=speed)
// never holds these words, so they are the program's own wherever they appear.
#include "cli/help.h"

#include <cstring>

#ifndef VORMICA_VERSION
#define VORMICA_VERSION "unknown"
#endif

namespace vormica {

namespace {

constexpr const char kHelp[] =
    "Usage: vormica [NODE] [/P=14] [/C[=SPEED]] [/D=PATH] [/E=CHARSET]\n"
    "       vormica who [-C DIR] [--json]\n"
    "       vormica monitor [-C DIR] [NODE]\n"
    "       vormica --help | --version\n"
    "\n"
    "A door for bulletin-board systems: a profile exchange for one caller. The board starts\n"
    "it in the door's working directory, which holds DOOR.DEF and the profile files.\n"
    "\n"
    "  NODE          the node number, shown on the status line\n"
    "  /P=14         PCBOARD.SYS is read in its older layout\n"
    "  /C            the line speed is forced to 19200\n"
    "  /C=SPEED      the line speed is forced to SPEED\n"
    "  /D=PATH       the drop file for this run, in place of DOOR.DEF's third line\n"
    "  /E=CHARSET    the caller's character set where the drop file names none: utf-8,\n"
    "                cp437 (the default) or us-ascii\n"
    "  -h, --help    show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "DOOR.DEF, in the working directory, has seven lines: the sysop's first name, the\n"
    "sysop's last name, the drop file's path, the caller's line (COM1, COM2, COM0 for a\n"
    "local session, or STDIO), the board's name, the inactivity limit and the time limit\n"
    "in minutes (0: none). {node} in the drop file's path is the node number.\n"
    "\n"
    "who lists the nodes running in the working directory; monitor shows a node's sysop\n"
    "console here (F8 time, F9 snoop, F10 chat, Ctrl-] to leave).\n"
    "\n"
    "Environment: VORMICA_COM1, VORMICA_COM2 (the devices of COM1 and COM2), VORMICA_TELNET=1\n"
    "(standard I/O is a raw telnet connection).\n"
    "\n"
    "Exit status: 0 the session ended, 1 a start-up failure, 2 any other failure (logged\n"
    "to ERRORS.DOR).\n"
    "\n"
    "See vormica(1) for the drop files, the board set-ups and the one-door recipes.\n";

bool is(const char* arg, const char* word) { return std::strcmp(arg, word) == 0; }

}  // namespace

bool handle_info_option(int argc, char** argv, int* status) {
  for (int i = 1; i < argc; ++i) {
    const char* text = nullptr;
    if (is(argv[i], "--help") || is(argv[i], "-h")) text = kHelp;
    else if (is(argv[i], "--version")) text = "vormica " VORMICA_VERSION "\n";
    if (!text) continue;
    bool written = std::fputs(text, stdout) >= 0;
    *status = std::fflush(stdout) == 0 && written ? 0 : 1;
    return true;
  }
  return false;
}

void print_help_hint(std::FILE* to) {
  std::fputs("vormica: run it in the door's working directory, where DOOR.DEF is; "
             "'vormica --help' tells more\n", to);
}

}  // namespace vormica
