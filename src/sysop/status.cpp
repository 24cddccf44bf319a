// The session clock's allowance and the sysop's status line.
#include <string>

#include "base/numbers.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {

void start_allowance(SysopState& st, SessionClock& clock, const DoorConfig& config) {
  st.logoff_at = clock.seconds_since_midnight() + st.allowance_minutes * 60.0f;
  // The inactivity limit also counts from here, for output that waits before the first reply.
  st.idle_deadline = clock.seconds_since_midnight() + 60.0f * config.inactivity_minutes.value_or(0);
  st.time_warning_given = false;
}

void set_ansi_color(Terminal& t, const Caller& caller) {
  t.ansi_color = caller.graphics_mode == ColorMode::kAnsi;
}

void draw_status_line(Terminal& t, const Caller& caller, const std::string& node_id) {
  // Long names and node texts are cut so that each piece keeps its column and row 25 alone
  // is written.
  std::string bar = caller.first_name + " " + caller.last_name;
  if (bar.size() > 53) bar.resize(53);
  // The caller's address, where one is known, at the right of the name's columns (ending a
  // blank before "Node:") when it fits there whole beside the name: every other piece keeps
  // its column, and a session with no address draws the line as before.
  const std::string& address = caller.address;
  if (!address.empty() && bar.size() + 1 + address.size() <= 53) {
    bar.resize(53 - address.size(), ' ');
    for (char c : address) bar += c < 32 || c == 127 ? '?' : c;
  }
  bar.resize(54, ' ');
  std::string node = "Node: " + node_id;
  if (node.size() > 14) node.resize(14);
  bar += node;
  bar.resize(69, ' ');
  bar += caller.logon_time + " ";
  if (bar.size() > 80) bar.resize(80);
  int row = t.screen.row(), col = t.screen.col();
  t.screen.set_color(11, 1);
  t.screen.move(25, 1);
  t.screen.write(bar);
  t.screen.set_color(7, 0);
  t.screen.move(row, col);  // the interrupted output goes on where it was
  redraw(t);
}

}  // namespace vormica
