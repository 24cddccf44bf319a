// The error trap, the error log and the door's ends.
#include <exception>
#include <string>

#include "base/failure.h"
#include "base/numbers.h"
#include "base/text.h"
#include "door/door.h"
#include "dropfiles/dropfiles.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

// The read-step message for a failure during start-up, or empty when none fits. The session's
// opening is told with the RBBS reader's message, as it always has been.
std::string read_step_message(ReadStep read_step, const std::string& drop_file_path, int code) {
  if (read_step == ReadStep::kDoorDef)
    return code == kFileNotFound ? "ERROR WITH DOOR's DEF FILE" : "";
  if (read_step == ReadStep::kOpening) {
    // The sign-in reads no file: what failed is said below it.
    if (equal_ignoring_case(drop_file_path, "SIGNIN")) return "ERROR OPENING THE CALLER'S SESSION";
    read_step = ReadStep::kRbbs;
  }
  const ReaderEntry* e = reader_of_step(read_step);
  return e ? e->message + drop_file_path : "";
}

// What went wrong in reading the drop file the read-step message names, in plain words: the
// second line of the message when the failure carries none of its own. The opening shares the
// drop-file readers' words, as it shares their message.
std::string read_failure_words(ReadStep read_step, int code) {
  if (!reader_of_step(read_step) && read_step != ReadStep::kOpening) return "";
  switch (code) {
    case kFileNotFound: return "The drop file is not there";
    case kPathNotFound: return "A directory on the drop file's path is not there";
    case kInputPastEnd: return "The drop file ends before the lines its reader needs";
    case kPermissionDenied: return "The drop file cannot be read: permission denied";
    case kPathFileAccess: return "The drop file is not a plain file";
    default: return "";
  }
}

// What went wrong with DOOR.DEF, in plain words: the line below the logged failure.
std::string door_def_failure_words(const Failure& f) {
  if (!f.plain.empty()) return f.plain;
  switch (f.code) {
    case kPermissionDenied: return "DOOR.DEF cannot be read: permission denied";
    case kPathFileAccess: return "DOOR.DEF is not a plain file";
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
  if (d.config.serial_port() && !door32 && d.p.lines) d.p.lines->raise_dtr(d.config.com_port);
  throw DoorEnd{kExitStartFailure, CallEnd::kStartFailure};
}

int error_trap(Door& d, const Failure& f) {
  Terminal& t = d.term;
  // A failure under a read step is the door's start-up failing: the sysop alone is told, on
  // the local screen.
  std::string message = read_step_message(d.read_step, d.config.drop_file_path, f.code);
  d.failure_code = f.code;
  if (!message.empty()) {
    d.how = CallEnd::kStartFailure;
    // The line below says what failed: the line, the name, the path, or the file's reading.
    std::string why = f.plain.empty() ? read_failure_words(d.read_step, f.code) : f.plain;
    d.end_reason = why.empty() ? message : message + ": " + why;
    local_message(t, message);
    if (!why.empty()) local_message(t, why);
    pause_before_end(t);
    try {
      start_failure_exit(d);
    } catch (const DoorEnd& e) {
      return e.status;
    } catch (const Failure&) {
      return kExitStartFailure;
    }
  }
  d.how = CallEnd::kFailure;
  // Any other failure is shown to the caller when a session is open, and appended to
  // ERRORS.DOR for the sysop.
  std::string line = "Error >" + number_to_text(f.code) + " File >" + " Date >" +
                     d.clock.date_text() + " " + d.clock.clock_text();
  bool session_open = d.read_step == ReadStep::kNone || t.line || t.local_mode;
  t.line_count = 0;         // the log line must not wait at a more-prompt
  t.output.start_ending();  // nor for a line that takes no output
  if (session_open) {
    try {
      send_output(t, line);
    } catch (const DoorEnd&) {
      // The carrier went while the line was shown: the failure is logged all the same.
    } catch (const std::exception&) {
      // The line broke (a Failure) or the output could not be built: nothing more can be
      // shown the caller, and the failure is logged all the same.
    }
  }
  if (d.p.display) {
    d.p.display->startup_message(line);
    if (d.read_step == ReadStep::kDoorDef)
      if (std::string why = door_def_failure_words(f); !why.empty())
        d.p.display->startup_message(why);
  }
  try {
    // Kept to a size: past it the file becomes ERRORS.DOR.1, replacing the one before.
    d.p.files->append_rotating("ERRORS.DOR", line + "\r\n", d.settings.errors_bytes, 1, false);
  } catch (const std::exception&) {
    // A full or protected disk (a Failure), or the lock's helper could not start: there is
    // nowhere else to log the line, so it is lost and the door ends all the same.
  }
  if (session_open) pause_before_end(t);  // logged first: the pause may be cut short
  t.line.reset();
  return kExitLoggedFailure;
}

}  // namespace vormica
