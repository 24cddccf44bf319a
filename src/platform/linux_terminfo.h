// The terminal's description in terminfo, looked up before curses starts on it.
#pragma once

#include <string>

namespace vormica {

// Why curses cannot drive a terminal of type `term` (not in terminfo, or no cursor
// addressing), in plain words; empty when it can.
std::string terminal_unusable(const char* term);

}  // namespace vormica
