// The error trap, the error log and the door's ends.
#include <string>

#include "platform/failure.h"
#include "session/startup.h"
#include "sysop/sysop.h"
#include "terminal/numbers.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

// The read-step message for a failure during start-up, or empty when none fits.
std::string read_step_message(const Session& s, int code) {
  switch (s.read_step) {
    case 1001: return code == kFileNotFound ? "ERROR WITH DOOR's DEF FILE" : "";
    case 1002: return "ERROR WITH PCBoard.SYS FILE: " + s.drop_file_path;
    case 1003: return "ERROR WITH WILDCAT'S CALLINFO.BBS FILE " + s.drop_file_path;
    case 1004: return "ERRROR WITH DORINFOx.DEF FILE " + s.drop_file_path;
    case 1005: return "ERRROR WITH RBBS's MESSAGE FILE " + s.drop_file_path;
    case 1006: return "ERROR WITH DOOR.SYS FILE " + s.drop_file_path;
    case 1007: return "ERROR WITH DOOR32.SYS FILE " + s.drop_file_path;
    default: return "";
  }
}

}  // namespace

void end_door(Door& d) { throw DoorEnd{kExitNormal}; }

void start_failure_exit(Door& d) {
  d.line.reset();
  // Raise DTR on the serial port DOOR.DEF names; none is known before DOOR.DEF was read, and
  // a door without a modem touches no serial device.
  if (names_serial_port(d.s) && d.p.uart) {
    int port = static_cast<int>(d.s.modem_control_port);
    d.p.uart->write_modem_control(port, d.p.uart->read_modem_control(port) | 1);
  }
  throw DoorEnd{kExitStartFailure};
}

int error_trap(Door& d, const Failure& f) {
  Session& s = d.s;
  // Rules 2 to 6: a start-up failure is shown on the local screen only.
  std::string message = read_step_message(s, f.code);
  if (!message.empty()) {
    local_message(d, message);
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
      "Error >" + number_to_text(f.code) + " File >" + " Date >" + date_text(d) + " " + clock_text(d);
  bool session_open = s.read_step == 0 || d.line || s.local_mode == 1;
  s.line_count = 0;  // the log line must not wait at a more-prompt
  if (session_open) {
    try {
      s.send_buffer = line;
      send_output(d);
    } catch (...) {
      // A lost carrier or a broken line does not keep the failure from being logged.
    }
  }
  if (d.p.display) d.p.display->startup_message(line);
  d.line.reset();
  try {
    d.p.files->append("ERRORS.DOR", line + "\r\n");
  } catch (...) {
    // A full or protected disk: the line is lost and the door ends all the same.
  }
  return kExitLoggedFailure;
}

}  // namespace vormica
