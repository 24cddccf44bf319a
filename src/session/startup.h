// Start-up, session opening, the error trap and the door's ends.
#pragma once

#include <string>

#include "platform/failure.h"
#include "session/session.h"

namespace vormica {

// Runs the whole door for one caller and returns its exit status (ExitStatus).
int run_door(Door& d);

// Start-up steps 1-5: constants, color map, cleared positions.
void init_session(Door& d);
// Reads d.p.command_line into the command-line fields.
void read_command_line(Door& d);
// Reads DOOR.DEF's seven values (read step 1001).
void read_door_config(Door& d);
// Sets the UART register addresses from com_port.
void set_uart_addresses(Door& d);

enum class Reader { kPcboardSys, kCallinfo, kDorinfo, kRbbs, kDoorSys, kDoor32Sys };
// Whether DOOR.DEF's value 4 names a serial port: COM0 is a door run without a modem and
// STDIO a board's line, and neither has a UART to read or raise DTR on.
bool names_serial_port(const Session& s);

// Chooses the drop-file reader from the drop file's name.
Reader choose_reader(const Session& s);
// Runs the chosen reader (read steps 1002-1005).
void read_drop_file(Door& d);

// Session opening, up to the hand-off to the splash screen (the color offer included).
void open_session(Door& d);
// The line feed setting and the control texts the terminal routines use.
void build_control_texts(Session& s);
// First letter of every run of letters capital, the rest small.
void capitalise_name(std::string& text);

// The error trap: reports the failure as its rules say and returns the exit status.
int error_trap(Door& d, const Failure& f);
// The plain end (menu choice D): throws DoorEnd.
[[noreturn]] void end_door(Door& d);
// The end after a start-up failure: raises DTR, throws DoorEnd.
[[noreturn]] void start_failure_exit(Door& d);

}  // namespace vormica
