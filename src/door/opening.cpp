// Session opening: the caller's names, local or remote, the control texts, the line, the
// clock, the status line and the color offer.
#include <algorithm>
#include <memory>
#include <string>

#include "base/failure.h"
#include "base/numbers.h"
#include "base/text.h"
#include "door/door.h"
#include "profiles/profiles.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {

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

void split_name(Caller& s) {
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

BoardLine board_line(const Caller& c, const DoorConfig& config) {
  if (c.comm_type > 0) return BoardLine::kDescriptor;
  if (equal_ignoring_case(config.com_port, "STDIO")) return BoardLine::kStdio;
  return BoardLine::kNone;
}

// Opens the board's line: the inherited descriptor, or standard I/O when the handle is not
// an open descriptor (boards write -1 there when the door runs on standard I/O).
std::unique_ptr<Line> open_board_line(Door& d, BoardLine kind) {
  if (kind == BoardLine::kDescriptor) {
    auto line = d.p.lines->open_descriptor(d.caller.line_handle, d.caller.comm_type == 2);
    if (line) return line;
  }
  return d.p.lines->open_stdio(false);
}

// The caller's time in the door: DOOR.DEF's allowance, cut to the minutes the board has left
// for the caller where its drop file says; with no allowance in DOOR.DEF, the board's alone.
void apply_board_minutes(DoorConfig& config, SysopState& st, const Caller& c) {
  st.allowance_enforced = config.max_door_minutes > 0;
  if (c.board_minutes_left < 0) return;
  if (config.max_door_minutes <= 0 || c.board_minutes_left < config.max_door_minutes)
    config.max_door_minutes = c.board_minutes_left;
  st.allowance_enforced = true;
}

}  // namespace

void open_session(Door& d) {
  Caller& c = d.caller;
  Terminal& t = d.term;
  const DoorConfig& config = d.config;
  d.read_step = 1005;
  // 1. Split the name.
  split_name(c);
  // 3. Speed switch: a drop file that reports speed 0 keeps it.
  if (d.cmd.speed_override != 0 && text_to_number(c.baud_rate) != 0)
    c.baud_rate = number_to_text(d.cmd.speed_override);
  // 4., 5.
  build_control_texts(t);
  // 6., 7. The sysop at the console. A board's line is the caller's whoever logs on: there is
  // no modem to ask.
  t.local_mode = 0;
  BoardLine board = board_line(c, config);
  if (c.first_name == "SYSOP") {
    if (board == BoardLine::kNone &&
        (!names_serial_port(config) ||
         d.p.uart->read_modem_status(static_cast<int>(t.modem_status_port)) < 128))
      t.local_mode = 1;
    c.first_name = config.sysop_first_name;
    c.last_name = config.sysop_last_name;
  }
  // 8., 9. DOOR32.SYS says itself whether the session is local (comm type 0), whatever speed
  // it gives a socket.
  if (c.comm_type >= 0) {
    if (c.comm_type == 0) t.local_mode = 1;
  } else if (text_to_number(c.baud_rate) < 1) {
    t.local_mode = 1;
  }
  if (config.com_port == "COM0" && board != BoardLine::kDescriptor) {
    local_message(t, "LOCAL WORKSTATION MODE");
    t.local_mode = 1;
  }
  // 10. The caller's line.
  if (t.local_mode != 1) {
    LineSettings st;
    // A drop file may name any number; past 2^31 no device takes it, and the conversion
    // must stay defined.
    st.baud = static_cast<long>(std::min(text_to_number(c.baud_rate), 2147483647.0));
    st.eight_bit = c.eight_bit == -1;
    t.line = board == BoardLine::kNone ? d.p.lines->open(config.com_port, st)
                                       : open_board_line(d, board);
  } else if (!d.p.keyboard || d.p.keyboard->wait_fd() < 0) {
    // A local session is typed at the console; without one it could only wait for ever.
    local_message(t, "A local session needs the sysop's terminal: run the door on a terminal.");
    throw DoorEnd{kExitStartFailure};
  }
  // 11.-14.
  apply_board_minutes(d.config, d.sysop, c);
  start_clock(t, d.sysop, d.clock, d.config, c);
  t.line_count = 0;
  capitalise_name(c.first_name);
  capitalise_name(c.last_name);
  c.logon_time = d.clock.clock_text();
  // 15.
  if (t.snoop != 0 || t.local_mode == 1) draw_status_line(t, c, d.cmd.node_id);
  // 16.-18. Failures from here on belong to no read step.
  d.read_step = 0;
  offer_color(d);
  start_clock(t, d.sysop, d.clock, d.config, c);
}

}  // namespace vormica
