// The time allowance and the inactivity limit, enforced at the polls of the line input.
#include <algorithm>
#include <cmath>

#include "platform/failure.h"
#include "sysop/sysop.h"
#include "terminal/numbers.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

// Ends the caller's current line, then sends `text` as a line of its own.
void tell_caller(Door& d, const std::string& text) {
  Session& s = d.s;
  s.out_row = s.out_col = 0;
  s.send_buffer.clear();
  s.stay_on_line = 0;
  send_output(d);
  s.io_text = text;
  show_line(d);
}

// The moments at which a limit acts, in the order they are acted on when several are due.
struct LimitPoint {
  enum Kind { kTimeUp, kTimeWarning, kIdleEnd, kIdleWarning } kind;
  float at;  // seconds since midnight, as seconds_since_midnight counts them
};

// The limit points still to come: none during a chat; a warning only while not yet given.
int limit_points(Door& d, LimitPoint (&points)[4]) {
  int n = 0;
  if (d.in_chat) return n;
  Session& s = d.s;
  if (d.allowance_enforced) {
    points[n++] = {LimitPoint::kTimeUp, s.logoff_at};
    if (!d.time_warning_given) points[n++] = {LimitPoint::kTimeWarning, s.logoff_at - 180};
  }
  float limit = static_cast<float>(text_to_number(s.inactivity_minutes));
  if (limit > 0) {
    points[n++] = {LimitPoint::kIdleEnd, s.idle_deadline};
    if (limit > 1 && !d.idle_warning_given)
      points[n++] = {LimitPoint::kIdleWarning, s.idle_deadline - 60};
  }
  return n;
}

}  // namespace

void enforce_limits(Door& d) {
  LimitPoint points[4];
  int n = limit_points(d, points);
  if (n == 0) return;
  float now = seconds_since_midnight(d);
  for (int i = 0; i < n; ++i) {
    if (now < points[i].at) continue;
    switch (points[i].kind) {
      case LimitPoint::kTimeUp:
        tell_caller(d, "Your time in this door is up. Returning you to the BBS.");
        throw DoorEnd{kExitNormal};
      case LimitPoint::kTimeWarning: {
        d.time_warning_given = true;
        int left = static_cast<int>(std::ceil((d.s.logoff_at - now) / 60.0f));
        tell_caller(d, "Warning: you have" + number_to_text(left) + " minute(s) left in this door.");
        break;
      }
      case LimitPoint::kIdleEnd:
        tell_caller(d, "No input for too long. Returning you to the BBS.");
        throw DoorEnd{kExitNormal};
      case LimitPoint::kIdleWarning:
        d.idle_warning_given = true;
        tell_caller(d, "Are you still there? Type something within a minute or you will be "
                       "returned to the BBS.");
        break;
    }
  }
}

int ms_until_next_limit(Door& d) {
  // The clock is read in whole seconds and a limit is due once it reads the limit's second, so
  // waiting the difference never wakes too early. Input, sysop keys and signals wake the wait
  // by themselves; the minute's cap notices a change of the system clock within a minute.
  constexpr float kLongest = 60;
  LimitPoint points[4];
  int n = limit_points(d, points);
  float now = seconds_since_midnight(d);
  float next = now + kLongest;
  for (int i = 0; i < n; ++i) next = std::min(next, points[i].at);
  float wait = std::max(next - now, 1.0f);
  return static_cast<int>(wait * 1000);
}

}  // namespace vormica
