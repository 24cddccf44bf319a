// Session opening: the caller's names, local or remote, the control texts, the line, the
// clock, the status line and the color offer.
#include <algorithm>
#include <memory>
#include <string>

#include "platform/failure.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "session/startup.h"
#include "sysop/sysop.h"
#include "terminal/numbers.h"
#include "terminal/terminal.h"

namespace vormica {

void build_control_texts(Session& s) {
  s.remote_line_feed = 1;
  s.carriage_return = "\r";
  s.line_feed = "\n";
  s.local_backspace = "\x1d \x1d";   // cursor left, blank, cursor left on the local screen
  s.remote_backspace = "\b \b";
  s.ansi_reset = "\x1b[0m";
}

void capitalise_name(std::string& text) {
  bool capital_next = true;
  for (char& ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (capital_next && lower) ch = static_cast<char>(c - 32);
    else if (!capital_next && upper) ch = static_cast<char>(c + 32);
    capital_next = !(upper || lower);
  }
}

namespace {

void split_name(Session& s) {
  size_t p = s.caller_name.find(' ');
  if (p == std::string::npos) throw Failure(kIllegalFunctionCall, "caller name has no blank");
  std::string padded = s.caller_name + "  ";
  size_t q = padded.find("  ", p + 1);
  s.first_name = s.caller_name.substr(0, p);
  s.last_name = s.caller_name.substr(p + 1, q - p - 1);
}

// Where the caller's line is, when it is not a COM port.
enum class BoardLine {
  kNone,        // a COM port by DOOR.DEF value 4 (or a local session)
  kStdio,       // DOOR.DEF value 4 STDIO: standard input and output
  kDescriptor,  // DOOR32.SYS comm type 1 or 2: the board's inherited descriptor
};

BoardLine board_line(const Session& s) {
  if (s.comm_type > 0) return BoardLine::kDescriptor;
  if (equal_ignoring_case(s.com_port, "STDIO")) return BoardLine::kStdio;
  return BoardLine::kNone;
}

// Opens the board's line: the inherited descriptor, or standard I/O when the handle is not
// an open descriptor (boards write -1 there when the door runs on standard I/O).
std::unique_ptr<Line> open_board_line(Door& d, BoardLine kind) {
  if (kind == BoardLine::kDescriptor) {
    auto line = d.p.lines->open_descriptor(d.s.line_handle, d.s.comm_type == 2);
    if (line) return line;
  }
  return d.p.lines->open_stdio(false);
}

// The caller's time in the door: DOOR.DEF's allowance, cut to the minutes the board has left
// for the caller where its drop file says; with no allowance in DOOR.DEF, the board's alone.
void apply_board_minutes(Door& d) {
  Session& s = d.s;
  d.allowance_enforced = s.max_door_minutes > 0;
  if (s.board_minutes_left < 0) return;
  if (s.max_door_minutes <= 0 || s.board_minutes_left < s.max_door_minutes)
    s.max_door_minutes = s.board_minutes_left;
  d.allowance_enforced = true;
}

}  // namespace

void open_session(Door& d) {
  Session& s = d.s;
  s.read_step = 1005;
  // 1. Split the name.
  split_name(s);
  // 3. Speed switch: a drop file that reports speed 0 keeps it.
  if (s.speed_override != 0 && text_to_number(s.baud_rate) != 0)
    s.baud_rate = number_to_text(s.speed_override);
  // 4., 5.
  build_control_texts(s);
  // 6., 7. The sysop at the console. A board's line is the caller's whoever logs on: there is
  // no modem to ask.
  s.local_mode = 0;
  BoardLine board = board_line(s);
  if (s.first_name == "SYSOP") {
    if (board == BoardLine::kNone &&
        (!names_serial_port(s) ||
         d.p.uart->read_modem_status(static_cast<int>(s.modem_status_port)) < 128))
      s.local_mode = 1;
    s.first_name = s.sysop_first_name;
    s.last_name = s.sysop_last_name;
  }
  // 8., 9. DOOR32.SYS says itself whether the session is local (comm type 0), whatever speed
  // it gives a socket.
  if (s.comm_type >= 0) {
    if (s.comm_type == 0) s.local_mode = 1;
  } else if (text_to_number(s.baud_rate) < 1) {
    s.local_mode = 1;
  }
  if (s.com_port == "COM0" && board != BoardLine::kDescriptor) {
    local_message(d, "LOCAL WORKSTATION MODE");
    s.local_mode = 1;
  }
  // 10. The caller's line.
  if (s.local_mode != 1) {
    LineSettings st;
    // A drop file may name any number; past 2^31 no device takes it, and the conversion
    // must stay defined.
    st.baud = static_cast<long>(std::min(text_to_number(s.baud_rate), 2147483647.0));
    st.eight_bit = s.eight_bit == -1;
    d.line = board == BoardLine::kNone ? d.p.lines->open(s.com_port, st) : open_board_line(d, board);
  } else if (!d.p.keyboard || d.p.keyboard->wait_fd() < 0) {
    // A local session is typed at the console; without one it could only wait for ever.
    local_message(d, "A local session needs the sysop's terminal: run the door on a terminal.");
    throw DoorEnd{kExitStartFailure};
  }
  // 11.-14.
  apply_board_minutes(d);
  start_clock(d);
  s.line_count = 0;
  capitalise_name(s.first_name);
  capitalise_name(s.last_name);
  s.logon_time = clock_text(d);
  // 15.
  if (s.snoop != 0 || s.local_mode == 1) draw_status_line(d);
  // 16.-18. Failures from here on belong to no read step.
  s.read_step = 0;
  offer_color(d);
  start_clock(d);
}

}  // namespace vormica
