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

}  // namespace

void enforce_limits(Door& d) {
  if (d.in_chat) return;
  Session& s = d.s;
  float now = seconds_since_midnight(d);
  if (d.allowance_enforced) {
    if (now >= s.logoff_at) {
      tell_caller(d, "Your time in this door is up. Returning you to the BBS.");
      throw DoorEnd{kExitNormal};
    }
    if (!d.time_warning_given && now >= s.logoff_at - 180) {
      d.time_warning_given = true;
      int left = static_cast<int>(std::ceil((s.logoff_at - now) / 60.0f));
      tell_caller(d, "Warning: you have" + number_to_text(left) + " minute(s) left in this door.");
    }
  }
  float limit = static_cast<float>(text_to_number(s.inactivity_minutes));
  if (limit > 0) {
    if (now >= s.idle_deadline) {
      tell_caller(d, "No input for too long. Returning you to the BBS.");
      throw DoorEnd{kExitNormal};
    }
    if (limit > 1 && !d.idle_warning_given && now >= s.idle_deadline - 60) {
      d.idle_warning_given = true;
      tell_caller(d, "Are you still there? Type something within a minute or you will be "
                     "returned to the BBS.");
    }
  }
}

int ms_until_next_limit(Door& d) {
  // The clock is read in whole seconds and a limit is due once it reads the limit's second, so
  // waiting the difference never wakes too early. Input, sysop keys and signals wake the wait
  // by themselves; the minute's cap notices a change of the system clock within a minute.
  constexpr float kLongest = 60;
  Session& s = d.s;
  float now = seconds_since_midnight(d);
  float next = now + kLongest;
  if (!d.in_chat) {
    if (d.allowance_enforced) {
      if (!d.time_warning_given) next = std::min(next, s.logoff_at - 180);
      next = std::min(next, s.logoff_at);
    }
    float limit = static_cast<float>(text_to_number(s.inactivity_minutes));
    if (limit > 0) {
      if (limit > 1 && !d.idle_warning_given) next = std::min(next, s.idle_deadline - 60);
      next = std::min(next, s.idle_deadline);
    }
  }
  float wait = std::max(next - now, 1.0f);
  return static_cast<int>(wait * 1000);
}

}  // namespace vormica
