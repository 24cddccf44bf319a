// The door's own options, --help and --version, answered before the door starts.
#pragma once

#include <cstdio>

namespace vormica {

// True when the command line asks for the help or the version: the text is then on standard
// output and *status is the exit status. Any other command line is the door's.
bool handle_info_option(int argc, char** argv, int* status);

// The line that follows a start-up failure over a missing DOOR.DEF, saying where help is.
void print_help_hint(std::FILE* to);

}  // namespace vormica
