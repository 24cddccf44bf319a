// The sysop's commands beside the door: `vormica who` lists the running nodes, `vormica
// monitor` watches one. Both talk to the doors' sockets in the working directory's .vormica/.
#pragma once

#include <string>
#include <vector>

#include "cli/help.h"

namespace vormica::cli {

// argv[0] is the command's name ("who", "monitor"). What they list goes to standard output;
// a failure is the result's message.
CommandResult run_who(int argc, char** argv);
CommandResult run_monitor(int argc, char** argv);
// `vormica callers`: the sign-in's registered names; status 0 done, 1 no such name to remove,
// 2 a usage error, 3 the callers file could not be read or changed.
CommandResult run_callers(int argc, char** argv);
// `vormica backup DEST`: the door's files copied whole into DEST; status 0 all copied, 1 some
// not (each said), 2 a usage error, 3 the directory or DEST could not be used.
CommandResult run_backup(int argc, char** argv);

// True when argv[1] names one of the commands above (a door's first argument never does).
bool is_command(const char* arg);
CommandResult run_command(int argc, char** argv);
// Runs the command argv names, as `vormica CMD ...` or `vormica -C DIR CMD ...`, and sets
// *status; false when argv is the door's command line.
bool run_if_command(int argc, char** argv, int* status);

// Text safe to print on a terminal: control bytes become '?', bytes from 128 their code page
// 437 characters in UTF-8.
std::string printable(const std::string& text);
// The text as a JSON string, quotes included.
std::string json_string(const std::string& text);

}  // namespace vormica::cli
