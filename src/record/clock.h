// The session clock: seconds since midnight of the day the session started, and the texts of
// the time and date.
#pragma once

#include <string>

#include "platform/clock.h"

namespace vormica {

class SessionClock {
 public:
  explicit SessionClock(Clock* source) : source_(source) {}
  // The time of day at the first reading, run on by the monotonic clock: every allowance,
  // deadline and chat length counts elapsed time, so a change of the system clock (a step,
  // daylight saving time) moves no caller's limits. Runs on past 86399 after midnight.
  float seconds_since_midnight();
  // "hh:mm:ss" of the current time of day (the wall clock).
  std::string clock_text();
  // "mm-dd-yyyy" of the current date.
  std::string date_text();

 private:
  Clock* source_;
  bool started_ = false;
  int start_of_day_seconds_ = 0;  // the time of day at the first reading
  double start_monotonic_ = 0;
};

}  // namespace vormica
