#include "record/clock.h"

#include <cstdio>

namespace vormica {

float SessionClock::seconds_since_midnight() {
  double mono = source_->monotonic_seconds();
  if (!started_) {
    TimeOfDay t = source_->now();
    start_of_day_seconds_ = t.hour * 3600 + t.minute * 60 + t.second;
    start_monotonic_ = mono;
    started_ = true;
  }
  double elapsed = mono - start_monotonic_;
  if (elapsed < 0) elapsed = 0;
  return static_cast<float>(start_of_day_seconds_ + elapsed);
}

std::string SessionClock::clock_text() {
  TimeOfDay t = source_->now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

std::string SessionClock::date_text() {
  TimeOfDay t = source_->now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return buf;
}

}  // namespace vormica
