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
// Makes `node` the run's node number, as if the command line had given it.
void set_node(CommandLine& cmd, int node);
// Ends the door when the command line's node number is out of range; with `auto`, claims the
// lowest free node (every node taken: nodes_busy, and the caller is told at the line's opening).
void take_node(Door& d);
// Tells the caller every line is busy and ends the door (status 3).
[[noreturn]] void nodes_busy_exit(Door& d);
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

// Session opening, up to the hand-off to the splash screen (the color offer included).
void open_session(Door& d);
// First letter of every run of letters capital, the rest small.
void capitalise_name(std::string& text);

// The error trap: reports the failure as its rules say and returns the exit status.
int error_trap(Door& d, const Failure& f);
// The end after a start-up failure: raises DTR, throws DoorEnd.
[[noreturn]] void start_failure_exit(Door& d);

}  // namespace vormica
