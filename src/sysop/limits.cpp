// The time allowance and the inactivity limit, enforced at the polls of the line input.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/failure.h"
#include "base/numbers.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

// A line end (a blank line when the caller's cursor starts one already), then `text` as a
// line of its own.
void tell_caller(Terminal& t, std::string_view text) {
  show_line(t, "");
  show_line(t, text);
}

// The moments at which a limit acts, in the order they are acted on when several are due.
struct LimitPoint {
  enum Kind { kTimeUp, kSigninEnd, kTimeWarning, kIdleEnd, kIdleWarning } kind;
  float at;  // seconds since midnight, as seconds_since_midnight counts them
};

// The limit points still to come: none during a chat; a warning only while not yet given.
int limit_points(const SysopState& st, const std::optional<float>& inactivity_minutes,
                 LimitPoint (&points)[5]) {
  int n = 0;
  if (st.in_chat) return n;
  if (st.signin_deadline) points[n++] = {LimitPoint::kSigninEnd, *st.signin_deadline};
  if (st.allowance_enforced) {
    points[n++] = {LimitPoint::kTimeUp, st.logoff_at};
    if (!st.time_warning_given) points[n++] = {LimitPoint::kTimeWarning, st.logoff_at - 180};
  }
  if (inactivity_minutes) {
    points[n++] = {LimitPoint::kIdleEnd, st.idle_deadline};
    if (*inactivity_minutes > 1 && !st.idle_warning_given)
      points[n++] = {LimitPoint::kIdleWarning, st.idle_deadline - 60};
  }
  return n;
}

}  // namespace

namespace {

bool ends_session(LimitPoint::Kind k) {
  return k == LimitPoint::kTimeUp || k == LimitPoint::kSigninEnd || k == LimitPoint::kIdleEnd;
}

}  // namespace

bool Limits::due(bool ends_only) {
  LimitPoint points[5];
  int n = limit_points(st, inactivity_minutes, points);
  if (n == 0) return false;
  float now = clock.seconds_since_midnight();
  for (int i = 0; i < n; ++i)
    if (now >= points[i].at && (!ends_only || ends_session(points[i].kind))) return true;
  return false;
}

void Limits::restart_idle() {
  st.last_input_at = clock.seconds_since_midnight();
  st.idle_deadline = st.last_input_at + 60.0f * inactivity_minutes.value_or(0);
  st.idle_warning_given = false;
}

void Limits::enforce(bool ends_only) {
  LimitPoint points[5];
  int n = limit_points(st, inactivity_minutes, points);
  if (n == 0) return;
  float now = clock.seconds_since_midnight();
  for (int i = 0; i < n; ++i) {
    if (now < points[i].at || (ends_only && !ends_session(points[i].kind))) continue;
    // The closing message is offered to the line, not waited for (a moment at most).
    if (ends_session(points[i].kind)) t.output.start_ending();
    switch (points[i].kind) {
      case LimitPoint::kTimeUp:
        tell_caller(t, "Your time in this door is up. Returning you to the BBS.");
        pause_before_end(t);
        throw DoorEnd{kExitNormal, CallEnd::kTimeUp};
      case LimitPoint::kSigninEnd:
        tell_caller(t, "The time to sign in is up. Goodbye.");
        pause_before_end(t);
        throw DoorEnd{kExitNormal, CallEnd::kSigninTimeUp};
      case LimitPoint::kTimeWarning: {
        st.time_warning_given = true;
        int left = static_cast<int>(std::ceil((st.logoff_at - now) / 60.0f));
        tell_caller(t,
                    "Warning: you have" + number_to_text(left) + " minute(s) left in this door.");
        break;
      }
      case LimitPoint::kIdleEnd:
        tell_caller(t, "No input for too long. Returning you to the BBS.");
        pause_before_end(t);
        throw DoorEnd{kExitNormal, CallEnd::kInactivity};
      case LimitPoint::kIdleWarning:
        st.idle_warning_given = true;
        tell_caller(
            t, "Are you still there? Type something within a minute or you go back to the BBS.");
        break;
    }
  }
}

int Limits::ms_until_next() {
  // Points already passed are acted on at the next poll, so only those to come bound the
  // wait. A few milliseconds over the difference keep the wait from waking just before a
  // point (the clock's value is a single-precision real). Input, sysop keys and signals wake
  // the wait by themselves.
  constexpr float kLongest = 60;
  LimitPoint points[5];
  int n = limit_points(st, inactivity_minutes, points);
  float now = clock.seconds_since_midnight();
  float next = now + kLongest;
  for (int i = 0; i < n; ++i)
    if (points[i].at > now) next = std::min(next, points[i].at);
  return static_cast<int>(std::ceil((next - now) * 1000)) + 10;
}

float Limits::stalled_write_limit() { return inactivity_minutes ? *inactivity_minutes * 60 : 300; }

}  // namespace vormica
