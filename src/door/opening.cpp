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
  // A capital after anything but a letter (a blank, a hyphen, an apostrophe), small letters
  // after a letter; CP437's accented letters count as letters, so Müller stays Müller.
  bool capital_next = true;
  for (char& ch : text) {
    bool letter = is_letter(ch);
    if (letter) ch = capital_next ? upper_letter(ch) : lower_letter(ch);
    capital_next = !letter;
  }
}

CallerNames plan_names(const Door& d) {
  Caller c = d.caller;
  split_name(c);
  CallerNames n{c.first_name, c.last_name, c.first_name == "SYSOP"};
  if (n.sysop) {
    n.first = d.config.sysop_first_name;
    n.last = d.config.sysop_last_name;
  }
  capitalise_name(n.first);
  capitalise_name(n.last);
  return n;
}

void split_name(Caller& s) {
  // Blanks after the name pad a fixed-width field; they are no part of it.
  std::string name = s.caller_name;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) throw plain_failure(kIllegalFunctionCall, "The drop file gives no caller name");
  size_t p = name.find(' ');
  if (p == std::string::npos) {
    // One word (a handle, an alias): it is both the first and the last name.
    s.first_name = name;
    s.last_name = name;
  } else {
    std::string padded = name + "  ";
    size_t q = padded.find("  ", p + 1);
    s.first_name = name.substr(0, p);
    s.last_name = name.substr(p + 1, q - p - 1);
  }
  if (s.last_name.size() > kLongestLastName)
    throw plain_failure(kBadFileNameLong, "The caller's last name is " +
                                              std::to_string(s.last_name.size()) +
                                              " characters long, too long to name a profile file");
}

namespace {

// DOOR32.SYS's line. Comm types 1 (serial) and 2 (telnet) name the board's descriptor, and
// standard I/O stands in when it is not open (boards write -1 there under standard I/O). Any
// other type, 0 included, is the caller on a line the board gave the door wherever there is
// one: the descriptor when it is open and inherited (telnet when it is a socket), else
// standard I/O when DOOR.DEF value 4 is STDIO. Null when there is neither: a local session.
std::unique_ptr<Line> open_door32_line(Door& d) {
  const Caller& c = d.caller;
  LineOpener& lines = *d.p.lines;
  const std::string descriptor = "descriptor " + std::to_string(c.line_handle);
  if (c.comm_type == 1 || c.comm_type == 2) {
    auto line = lines.open_descriptor(
        c.line_handle, c.comm_type == 2 ? DescriptorTelnet::kAlways : DescriptorTelnet::kNever);
    d.line_kind = line ? descriptor : "stdio";
    return line ? std::move(line) : lines.open_stdio(false);
  }
  auto line = lines.open_descriptor(c.line_handle, DescriptorTelnet::kOnSocket);
  if (line) d.line_kind = descriptor;
  if (!line && d.config.port == PortKind::kStdio) {
    line = lines.open_stdio(false);
    d.line_kind = "stdio";
  }
  return line;
}

// A failure to open the caller's line, in plain words for the start-up message.
Failure line_failure(const Failure& f) {
  Failure r = f;
  std::string why = f.plain.empty() ? f.what() : f.plain;
  r.plain = "The caller's line could not be opened" + (why.empty() ? "" : ": " + why);
  return r;
}

}  // namespace

void apply_board_minutes(const DoorConfig& config, SysopState& st, const Caller& c) {
  st.allowance_minutes = config.max_door_minutes;
  st.allowance_enforced = config.max_door_minutes > 0;
  if (!c.board_minutes_left) return;
  float board = *c.board_minutes_left;
  if (config.max_door_minutes <= 0 || board < config.max_door_minutes) st.allowance_minutes = board;
  st.allowance_enforced = true;
}

void open_session(Door& d) {
  Caller& c = d.caller;
  Terminal& t = d.term;
  const DoorConfig& config = d.config;
  d.read_step = ReadStep::kOpening;
  // The caller's names; a caller who signs in gives the name once the line is open.
  const bool signin = signs_in(config, d.cmd);
  CallerNames names;
  if (!signin) names = plan_names(d);
  // /C overrides the drop file's speed, except a speed of 0: that marks a local caller.
  if (d.cmd.speed_override != 0 && text_to_number(c.baud_rate) != 0)
    c.baud_rate = number_to_text(d.cmd.speed_override);
  build_control_texts(t);
  // The sysop at the console: a local session when no carrier is on the modem. A board's
  // line is the caller's whoever logs on: there is no modem to ask. DOOR32.SYS's line is
  // opened first, as whether there is one decides whether the session is local.
  t.local_mode = false;
  const StartPlan plan = plan_start(d);
  bool door32 = plan.board_line;
  bool stdio = config.port == PortKind::kStdio;
  std::unique_ptr<Line> board;
  try {
    if (door32) board = open_door32_line(d);
  } catch (const Failure& f) {
    throw line_failure(f);
  }
  if (names.sysop && !door32 && !stdio &&
      (!config.serial_port() || !d.p.lines->port_carrier(config.com_port)))
    t.local_mode = true;
  if (!signin) {
    c.first_name = names.first;
    c.last_name = names.last;
  }
  // A speed below 1 is a local caller. Under DOOR32.SYS the session is local only when the
  // board gave no line, whatever speed it writes.
  if (door32) {
    if (!board) t.local_mode = true;
  } else if (plan.line == LinePlan::kLocal) {
    t.local_mode = true;
  }
  if (config.port == PortKind::kCom0 && !board) {
    local_message(t, "LOCAL WORKSTATION MODE");
    t.local_mode = true;
  }
  // The caller's line: the board's, standard I/O, or the serial port DOOR.DEF names.
  if (!t.local_mode) {
    LineSettings st;
    // A drop file may name any number; past 2^31 no device takes it, and the conversion
    // must stay defined.
    st.baud = static_cast<long>(std::min(text_to_number(c.baud_rate), 2147483647.0));
    st.eight_bit = c.eight_bit == -1;
    try {
      if (board) {
        t.line = std::move(board);
      } else if (stdio) {
        t.line = d.p.lines->open_stdio(false);
        d.line_kind = "stdio";
      } else {
        t.line = d.p.lines->open(config.com_port, st);
        d.line_kind = config.com_port;
      }
    } catch (const Failure& f) {
      throw line_failure(f);
    }
  } else if (!d.p.keyboard || d.p.keyboard->wait_fd() < 0) {
    // A local session is typed at the console; without one it could only wait for ever.
    static constexpr char kNeedsTerminal[] =
        "A local session needs the sysop's terminal: run the door on a terminal.";
    local_message(t, kNeedsTerminal);
    d.end_reason = kNeedsTerminal;
    throw DoorEnd{kExitStartFailure, CallEnd::kStartFailure};
  }
  // A board's socket says where its caller is when nothing else has.
  if (c.address.empty() && door32 && t.line) c.address = d.p.lines->peer_address(c.line_handle);
  // Too many calls from the address, or every node taken: the caller reads it on the line
  // just opened, and nothing more.
  hold_address_place(d);
  if (d.nodes_busy) nodes_busy_exit(d);
  if (t.local_mode) d.line_kind = "local";
  // The caller's character set and screen: a local session is the console's.
  if (!t.local_mode) {
    choose_charset(d);
    choose_screen_size(d);
    d.caller_terminal_chosen = true;
  }
  // The allowance, cut to the board's minutes, starts now, so that the line's opening and the
  // sign-in count against it.
  apply_board_minutes(d.config, d.sysop, c);
  start_allowance(d.sysop, d.clock, d.config);
  set_ansi_color(t, c);
  t.line_count = 0;
  if (signin) {
    // A failure of the callers file belongs to no read step: it is logged.
    d.read_step = ReadStep::kNone;
    sign_in(d);
    split_name(c);
  }
  capitalise_name(c.first_name);
  capitalise_name(c.last_name);
  c.logon_time = d.clock.clock_text();
  // The status line, wherever the local screen shows the session.
  if (t.snoop != 0 || t.local_mode) draw_status_line(t, c, d.cmd.node_id);
  // Failures from here on belong to no read step. The allowance starts again once the color
  // offer is answered, so that the time spent answering it is not the caller's.
  d.read_step = ReadStep::kNone;
  offer_color(d);
  start_allowance(d.sysop, d.clock, d.config);
  set_ansi_color(t, c);
}

}  // namespace vormica
