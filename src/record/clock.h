// The session clock: seconds since midnight of the day the session started, and the texts of
// the time and date.
#pragma once

#include <string>

#include "platform/clock.h"

namespace vormica {

class SessionClock {
 public:
  explicit SessionClock(Clock* source) : source_(source) {}
  // Runs on past 86399 after midnight (a reading that falls back by more than half a day adds
  // a day), so every comparison of clock values stays right across the change of day.
  float seconds_since_midnight();
  // "hh:mm:ss" of the current time.
  std::string clock_text();
  // "mm-dd-yyyy" of the current date.
  std::string date_text();

 private:
  Clock* source_;
  int clock_last_raw = -1;
  int clock_days = 0;
};

}  // namespace vormica
