// Session opening: the caller's names, local or remote, the control texts, the line, the
// clock, the status line and the color offer.
#include <string>

#include "platform/failure.h"
#include "profiles/profiles.h"
#include "session/startup.h"
#include "sysop/sysop.h"
#include "terminal/numbers.h"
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

void split_name(Session& s) {
  size_t p = s.caller_name.find(' ');
  if (p == std::string::npos) throw Failure(kIllegalFunctionCall, "caller name has no blank");
  std::string padded = s.caller_name + "  ";
  size_t q = padded.find("  ", p + 1);
  s.first_name = s.caller_name.substr(0, p);
  s.last_name = s.caller_name.substr(p + 1, q - p - 1);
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
  s.remote_line_feed = 1;
  s.carriage_return = "\r";
  s.line_feed = "\n";
  s.local_backspace = "\x1d \x1d";
  s.remote_backspace = "\b \b";
  s.ansi_reset = "\x1b[0m";
  // 6., 7. The sysop at the console.
  s.local_mode = 0;
  if (s.first_name == "SYSOP") {
    if (d.p.uart->read_modem_status(static_cast<int>(s.modem_status_port)) < 128) s.local_mode = 1;
    s.first_name = s.sysop_first_name;
    s.last_name = s.sysop_last_name;
  }
  // 8., 9.
  if (text_to_number(s.baud_rate) < 1) s.local_mode = 1;
  if (s.com_port == "COM0") {
    local_message(d, "LOCAL WORKSTATION MODE");
    s.local_mode = 1;
  }
  // 10. The caller's line.
  if (s.local_mode != 1) {
    LineSettings st;
    st.baud = static_cast<long>(text_to_number(s.baud_rate));
    st.eight_bit = s.eight_bit == -1;
    d.line = d.p.lines->open(s.com_port, st);
  } else if (!d.p.keyboard || d.p.keyboard->wait_fd() < 0) {
    // A local session is typed at the console; without one it could only wait for ever.
    local_message(d, "A local session needs the sysop's terminal: run the door on a terminal.");
    throw DoorEnd{kExitStartFailure};
  }
  // 11.-14.
  start_clock(d);
  d.allowance_enforced = s.max_door_minutes > 0;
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
