// The call log: one line per run in vormica.log, for the sysop to see who used the door,
// when, and how each call ended.
#include <cmath>
#include <cstdio>
#include <string>

#include "base/charset.h"
#include "base/failure.h"
#include "base/text.h"
#include "door/door.h"

namespace vormica {

namespace {

// A text in double quotes, safe on one line and valid UTF-8: a quote or backslash is escaped,
// a control byte (C0 and DEL) is written as \xNN, and a byte from 0x80 is its CP437 character
// in UTF-8 (the door's texts are CP437 throughout), so no raw 8-bit control (0x9B, a CSI to
// some terminals) reaches the log or the journal.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c >= 0x80) {
      append_for_caller(Charset::kUtf8, std::string_view(reinterpret_cast<const char*>(&c), 1),
                        out);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

std::string how_ended(const Door& d) {
  switch (d.how) {
    case CallEnd::kQuit: return "D";
    case CallEnd::kHangup: return "hang-up";
    case CallEnd::kTimeUp: return "time-up";
    case CallEnd::kInactivity: return "inactivity";
    case CallEnd::kSignal: return "signal";
    case CallEnd::kSysopHangup: return "sysop-hang-up";
    case CallEnd::kSigninRefused: return "sign-in-refused";
    case CallEnd::kNodesBusy: return "nodes-busy";
    case CallEnd::kSigninTimeUp: return "sign-in-time-up";
    case CallEnd::kAddressBusy: return "address-busy";
    case CallEnd::kStartFailure: return "start-failure";
    case CallEnd::kFailure: return "failure-" + std::to_string(d.failure_code);
    case CallEnd::kUnknown: break;
  }
  return "unknown";
}

// What the caller was known by: DOOR.DEF value 3 SIGNIN, or the drop file read.
std::string drop_file_read(const Door& d) {
  if (!d.door_def_read) return "";
  if (equal_ignoring_case(trim(d.config.drop_file_path), "SIGNIN")) return "sign-in";
  return d.config.drop_file_path;
}

// The call ended before anyone was let in: refused (every node busy, the sign-in's refusals
// and limits), or a sign-in left before a name was signed in. Such calls go to the refused log,
// so that a flood of them cannot rotate the calls that matter out of the call log. A start-up
// failure or a logged failure is the door's own trouble and stays in the call log.
bool refused_call(const Door& d) {
  switch (d.how) {
    case CallEnd::kSigninRefused:
    case CallEnd::kSigninTimeUp:
    case CallEnd::kAddressBusy:
    case CallEnd::kNodesBusy: return true;
    case CallEnd::kStartFailure:
    case CallEnd::kFailure: return false;
    case CallEnd::kUnknown:
    case CallEnd::kQuit:
    case CallEnd::kHangup:
    case CallEnd::kTimeUp:
    case CallEnd::kInactivity:
    case CallEnd::kSignal:
    case CallEnd::kSysopHangup: break;
  }
  return d.door_def_read && signs_in(d.config, d.cmd) && trim(d.caller.caller_name).empty();
}

}  // namespace

std::string iso_time(const TimeOfDay& t) {
  int off = t.utc_offset_minutes;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, sign, off / 60, off % 60);
  return buf;
}

std::string call_log_line(const Door& d, int status) {
  double seconds = d.p.clock ? d.p.clock->monotonic_seconds() - d.started_monotonic : 0;
  char minutes[32];
  std::snprintf(minutes, sizeof minutes, "%.1f", seconds > 0 ? std::floor(seconds / 6) / 10 : 0.0);
  std::string name = trim(d.caller.caller_name);
  std::string line = iso_time(d.started_at) + " node=" + trim(d.cmd.node_id) +
                     " caller=" + quoted(name) + " drop=" + quoted(drop_file_read(d)) +
                     " line=" + quoted(d.line_kind) + " minutes=" + minutes +
                     " ended=" + how_ended(d) + " status=" + std::to_string(status);
  if (!d.end_reason.empty()) line += " why=" + quoted(d.end_reason);
  // The caller's terminal as the call ended (a window resized during the call is its last
  // size), and where each came from; none for a local session or a call that never got a line.
  if (d.caller_terminal_chosen) {
    const Terminal& t = d.term;
    line += std::string(" charset=") + charset_name(t.charset) +
            " charset_from=" + quoted(origin_text(t.charset_source)) +
            " rows=" + std::to_string(t.rows) + " cols=" + std::to_string(t.cols) +
            " size_from=" + quoted(origin_text(t.size_source));
  }
  // BBSDEV.DRP's key for the caller: the board's own name for them, not a secret.
  if (!d.caller.user_key.empty()) line += " user_key=" + quoted(d.caller.user_key);
  // Where the call came from (empty when nothing says) and, at the sign-in, the name typed.
  line += " address=" + quoted(d.caller.address);
  if (d.door_def_read && signs_in(d.config, d.cmd)) line += " tried=" + quoted(d.caller.tried_name);
  return line;
}

void write_call_log(Door& d, int status) {
  bool no_door_def =
      !d.door_def_read && d.read_step == ReadStep::kDoorDef && d.failure_code == kFileNotFound;
  if (no_door_def) return;
  d.call_log_line = call_log_line(d, status);
  try {
    d.p.files->append_rotating(refused_call(d) ? kRefusedLogName : kCallLogName,
                               d.call_log_line + "\n", d.settings.log_bytes, d.settings.logs_kept,
                               true);
  } catch (...) {
    // A directory the door cannot write: the run's line is lost, nothing else.
  }
}

}  // namespace vormica
