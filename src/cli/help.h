// The door's own options, --help and --version, answered before the door starts.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace vormica {

// True when the command line asks for the help or the version: the text is then on standard
// output and *status is the exit status. Any other command line is the door's.
bool handle_info_option(int argc, char** argv, int* status);

// The exit status of a command line the door does not take.
constexpr int kExitUsage = 2;

// The first argument from argv[1] on that begins with "--" and is not one of `known` (nor
// --help or --version, which are always known); null when there is none.
const char* unknown_option(int argc, char** argv, std::initializer_list<const char*> known);
// What a command ends with: its exit status and, when not empty, the line for standard error,
// which the caller prints.
struct CommandResult {
  int status = 0;
  std::string message;
};
// What is wrong with the command line and where help is, with kExitUsage.
CommandResult usage_failure(const char* program, const std::string& what);
// Says usage_failure's line on standard error; returns kExitUsage.
int usage_error(const char* program, const std::string& what);

// The line that follows a start-up failure over a missing DOOR.DEF, saying where help is.
void print_help_hint(std::FILE* to);

}  // namespace vormica
