// The session clock, the time allowance and the sysop's status line.
#include <cstdio>
#include <string>

#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {

float seconds_since_midnight(Door& d) {
  TimeOfDay t = d.p.clock->now();
  int raw = t.hour * 3600 + t.minute * 60 + t.second;
  if (d.clock_last_raw >= 0 && raw < d.clock_last_raw - 43200) ++d.clock_days;
  d.clock_last_raw = raw;
  return static_cast<float>(raw + 86400 * d.clock_days);
}

std::string clock_text(Door& d) {
  TimeOfDay t = d.p.clock->now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

std::string date_text(Door& d) {
  TimeOfDay t = d.p.clock->now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return buf;
}

void start_clock(Door& d) {
  d.s.logoff_at = seconds_since_midnight(d) + d.s.max_door_minutes * 60.0f;
  d.s.ansi_color = d.s.graphics_mode == 2 ? 1 : 0;
  d.time_warning_given = false;
}

void draw_status_line(Door& d) {
  Session& s = d.s;
  // Long names and node texts are cut so that each piece keeps its column and row 25 alone
  // is written.
  std::string bar = s.first_name + " " + s.last_name;
  if (bar.size() > 53) bar.resize(53);
  bar.resize(54, ' ');
  std::string node = "Node: " + s.node_id;
  if (node.size() > 14) node.resize(14);
  bar += node;
  bar.resize(69, ' ');
  bar += s.logon_time + " ";
  if (bar.size() > 80) bar.resize(80);
  int row = d.screen.row(), col = d.screen.col();
  d.screen.set_color(11, 1);
  d.screen.move(25, 1);
  d.screen.write(bar);
  d.screen.set_color(7, 0);
  d.screen.move(row, col);  // the interrupted output goes on where it was
  redraw(d);
}

}  // namespace vormica
