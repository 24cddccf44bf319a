// The error trap, the error log and the door's ends.
#include <string>

#include "base/failure.h"
#include "base/numbers.h"
#include "door/door.h"
#include "dropfiles/dropfiles.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

// The read-step message for a failure during start-up, or empty when none fits.
std::string read_step_message(int read_step, const std::string& drop_file_path, int code) {
  switch (read_step) {
    case 1001: return code == kFileNotFound ? "ERROR WITH DOOR's DEF FILE" : "";
    case 1002: return "ERROR WITH PCBoard.SYS FILE: " + drop_file_path;
    case 1003: return "ERROR WITH WILDCAT'S CALLINFO.BBS FILE " + drop_file_path;
    case 1004: return "ERRROR WITH DORINFOx.DEF FILE " + drop_file_path;
    case 1005: return "ERRROR WITH RBBS's MESSAGE FILE " + drop_file_path;
    case 1006: return "ERROR WITH DOOR.SYS FILE " + drop_file_path;
    case 1007: return "ERROR WITH DOOR32.SYS FILE " + drop_file_path;
    case 1008: return "ERROR WITH BBSDEV.DRP FILE " + drop_file_path;
    default: return "";
  }
}

}  // namespace

void start_failure_exit(Door& d) {
  d.term.line.reset();
  // Raise DTR on the serial port DOOR.DEF names, and only when that port is this session's
  // line: none is known before DOOR.DEF was read, a door without a modem touches no serial
  // device, and under DOOR32.SYS the line is the board's (DOOR.DEF's port may be another
  // node's modem); so too under BBSDEV.DRP.
  Reader r = choose_reader(d.config.drop_file_path);
  bool door32 = r == Reader::kDoor32Sys || r == Reader::kBbsdevDrp;
  if (names_serial_port(d.config) && !door32 && d.p.uart) {
    int port = static_cast<int>(d.term.modem_control_port);
    d.p.uart->write_modem_control(port, d.p.uart->read_modem_control(port) | 1);
  }
  throw DoorEnd{kExitStartFailure, CallEnd::kStartFailure};
}

int error_trap(Door& d, const Failure& f) {
  Terminal& t = d.term;
  // Rules 2 to 6: a start-up failure is shown on the local screen only.
  std::string message = read_step_message(d.read_step, d.config.drop_file_path, f.code);
  if (!message.empty()) {
    // A failure that is not in reading the file the message names says what failed below it.
    local_message(t, message);
    if (!f.plain.empty()) local_message(t, f.plain);
    pause_before_end(t);
    try {
      start_failure_exit(d);
    } catch (const DoorEnd& e) {
      return e.status;
    } catch (const Failure&) {
      return kExitStartFailure;
    }
  }
  // Rule 7: shown to the caller when a session is open, then appended to ERRORS.DOR.
  std::string line =
      "Error >" + number_to_text(f.code) + " File >" + " Date >" + d.clock.date_text() + " " +
      d.clock.clock_text();
  bool session_open = d.read_step == 0 || t.line || t.local_mode == 1;
  t.line_count = 0;  // the log line must not wait at a more-prompt
  t.ending = true;   // nor for a line that takes no output
  if (session_open) {
    try {
      t.send_buffer = line;
      send_output(t);
    } catch (...) {
      // A lost carrier or a broken line does not keep the failure from being logged.
    }
  }
  if (d.p.display) d.p.display->startup_message(line);
  try {
    d.p.files->append("ERRORS.DOR", line + "\r\n");
  } catch (...) {
    // A full or protected disk: the line is lost and the door ends all the same.
  }
  if (session_open) pause_before_end(t);  // logged first: the pause may be cut short
  t.line.reset();
  return kExitLoggedFailure;
}

}  // namespace vormica
