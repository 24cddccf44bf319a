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
    "Usage: vormica [NODE|auto] [/P=14] [/C[=SPEED]] [/D=PATH] [/E=CHARSET]\n"
    "       vormica [-C DIR] who [--json]\n"
    "       vormica [-C DIR] monitor [NODE]\n"
    "       vormica [-C DIR] callers [--remove|--unlock|--show|--export NAME]\n"
    "       vormica [-C DIR] callers --forget NAME\n"
    "       vormica [-C DIR] callers --add-key NAME FILE | --remove-key NAME [FILE]\n"
    "       vormica [-C DIR] check [NODE|auto] [/P=14] [/C[=SPEED]] [/D=..] [/E=..]\n"
    "       vormica [-C DIR] ssh-config [--port N] [--listen ADDRESS]\n"
    "       vormica [-C DIR] backup DEST\n"
    "       vormica --help | --version\n"
    "\n"
    "A door for bulletin-board systems: a profile exchange for one caller. The board\n"
    "starts it in the door's working directory, which holds DOOR.DEF and the profile\n"
    "files.\n"
    "\n"
    "  NODE          the node number, 1 to 65535, shown on the status line: the first\n"
    "                word that is no switch, before the switches or after them\n"
    "  auto          take the lowest free node from 1 to VORMICA_NODES (32)\n"
    "  /P=14         PCBOARD.SYS is read in its older layout\n"
    "  /C            the line speed is forced to 19200\n"
    "  /C=SPEED      the line speed is forced to SPEED\n"
    "  /D=PATH       the drop file for this run, in place of DOOR.DEF's third line\n"
    "  /E=CHARSET    the caller's character set where the drop file names none:\n"
    "                utf-8, cp437 (the default) or us-ascii\n"
    "  -C DIR        who, monitor, callers and check work in DIR, the door's working\n"
    "                directory, in place of the current directory\n"
    "  -h, --help    show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "DOOR.DEF, in the working directory, has seven lines: the sysop's first name, the\n"
    "sysop's last name, the drop file's path, the caller's line (COM1, COM2, COM0 for\n"
    "a local session, or STDIO), the board's name, the inactivity limit and the time\n"
    "limit in minutes (0: none). {node} in the drop file's path is the node number.\n"
    "SIGNIN as the third line reads no drop file: the door asks the caller for a name\n"
    "and a password, and registers a new name in vormica.callers.\n"
    "\n"
    "who lists the nodes running in the working directory (--json: for scripts);\n"
    "monitor shows a node's sysop console here (F7 hang-up, F8 time, F9 snoop, F10\n"
    "chat, Ctrl-] to leave; NODE may be left out when one node runs).\n"
    "callers lists the names registered at the sign-in with the date of their last\n"
    "call; --remove NAME removes one, --unlock clears its wrong passwords, --add-key\n"
    "and --remove-key change the OpenSSH public keys that sign it in, --show and\n"
    "--export (JSON) give all the door holds on the caller, and --forget removes all\n"
    "of it.\n"
    "\n"
    "ssh-config prints an sshd_config.d drop-in serving the door on port N (2222)\n"
    "to the accounts vormica-ssh (the door's sign-in) and vormica-key (callers' keys,\n"
    "answered by ssh-keys); see /usr/share/doc/vormica/docs/ssh-web.md.gz.\n"
    "\n"
    "check reads DOOR.DEF and the drop file as a run with that command line would,\n"
    "prints each decision and each problem, and says whether a run would start. It\n"
    "opens no line and changes none of the door's files.\n"
    "\n"
    "backup copies the door's files, each whole, into DEST while doors run.\n"
    "\n"
    "Environment: VORMICA_COM1, VORMICA_COM2 (the devices of COM1 and COM2),\n"
    "VORMICA_TELNET=1 (standard I/O is a raw telnet connection), VORMICA_NODES (the\n"
    "nodes auto takes from).\n"
    "\n"
    "Exit status of a run: 0 the session ended, 1 a start-up failure, 2 any other\n"
    "failure (logged to ERRORS.DOR) or a usage error, 3 every node was taken (auto).\n"
    "who, monitor: 0 done, 1 failed (not a door's directory, no such node), 2 usage.\n"
    "callers: 0 listed or removed, 1 no such name to remove, 2 usage, 3 the callers\n"
    "file could not be read or changed. check: 0 a run would start, 1 it would not,\n"
    "2 usage.\n"
    "\n"
    "See vormica(1) for the drop files, the board set-ups and the one-door recipes.\n";

constexpr const char kVersion[] =
    "vormica " VORMICA_VERSION
    "\n"
    "Copyright (c) 2026 The Vormica developers\n"
    "MIT License: you may copy, change and pass it on; there is NO WARRANTY.\n";

bool is(const char* arg, const char* word) { return std::strcmp(arg, word) == 0; }

}  // namespace

bool handle_info_option(int argc, char** argv, int* status) {
  for (int i = 1; i < argc; ++i) {
    const char* text = nullptr;
    if (is(argv[i], "--help") || is(argv[i], "-h")) text = kHelp;
    else if (is(argv[i], "--version")) text = kVersion;
    if (!text) continue;
    bool written = std::fputs(text, stdout) >= 0;
    *status = std::fflush(stdout) == 0 && written ? 0 : 1;
    return true;
  }
  return false;
}

const char* unknown_option(int argc, char** argv, std::initializer_list<const char*> known) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--", 2) != 0 || is(a, "--help") || is(a, "--version")) continue;
    bool listed = false;
    for (const char* k : known) listed = listed || is(a, k);
    if (!listed) return a;
  }
  return nullptr;
}

CommandResult usage_failure(const char* program, const std::string& what) {
  return {kExitUsage, std::string(program) + ": " + what + "; 'vormica --help' tells more"};
}

int usage_error(const char* program, const std::string& what) {
  CommandResult r = usage_failure(program, what);
  std::fprintf(stderr, "%s\n", r.message.c_str());
  return r.status;
}

void print_help_hint(std::FILE* to) {
  std::fputs(
      "vormica: run it in the door's working directory, where DOOR.DEF is; "
      "'vormica --help' tells more\n",
      to);
}

}  // namespace vormica
