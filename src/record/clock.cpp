#include "record/clock.h"

#include <cstdio>

namespace vormica {

float SessionClock::seconds_since_midnight() {
  TimeOfDay t = source_->now();
  int raw = t.hour * 3600 + t.minute * 60 + t.second;
  if (clock_last_raw >= 0 && raw < clock_last_raw - 43200) ++clock_days;
  clock_last_raw = raw;
  return static_cast<float>(raw + 86400 * clock_days);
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
