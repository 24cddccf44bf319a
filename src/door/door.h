// The door runner: start-up, session opening, the error trap and the door's ends.
#pragma once

#include <string>

#include "base/failure.h"
#include "record/record.h"

namespace vormica {

// Runs the whole door for one caller and returns its exit status (ExitStatus).
int run_door(Door& d);

// Reads the door's arguments (joined by blanks) into the command-line fields.
CommandLine read_command_line(const std::string& command_line);
// Reads DOOR.DEF's seven values (read step 1001 is the caller's to set).
DoorConfig read_door_config(FileSystem& files);
// Sets the UART register addresses from DOOR.DEF's port.
void set_uart_addresses(Terminal& t, const DoorConfig& config);

// Whether DOOR.DEF's value 4 names a serial port: COM0 is a door run without a modem and
// STDIO a board's line, and neither has a UART to read or raise DTR on.
bool names_serial_port(const DoorConfig& config);

// This run's drop file: /D= from the command line, else DOOR.DEF value 3 with every {node}
// (any letter case) replaced by the command line's node number. `problem` says, in plain
// words, why there is none to read.
struct DropFilePath {
  std::string path, problem;
};
DropFilePath drop_file_path_for_run(const DoorConfig& config, const CommandLine& cmd);

// Finds this run's drop file, runs the reader its name chooses under its read step and stores
// what it read.
void read_drop_file(Door& d);

// The caller's character set: BBSDEV.DRP's, else the command line's /E=, else CP437 (never
// the locale's). A word the door does not know is said on the local screen and passed over.
void choose_charset(Door& d);
// The caller's screen, once the line is open: BBSDEV.DRP's size, else the line's window (telnet
// NAWS, a pseudo-terminal's size), else LINES and COLUMNS, else DOOR.SYS's screen length;
// sizes out of range are passed over; with none, 24 by 80.
void choose_screen_size(Door& d);

// Session opening, up to the hand-off to the splash screen (the color offer included).
void open_session(Door& d);
// First letter of every run of letters capital, the rest small.
void capitalise_name(std::string& text);

// The error trap: reports the failure as its rules say and returns the exit status.
int error_trap(Door& d, const Failure& f);
// The end after a start-up failure: raises DTR, throws DoorEnd.
[[noreturn]] void start_failure_exit(Door& d);

}  // namespace vormica
