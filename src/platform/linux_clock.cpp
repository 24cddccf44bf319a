#include "platform/linux_clock.h"

#include <ctime>

namespace vormica {

TimeOfDay LinuxClock::now() {
  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  TimeOfDay d;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.utc_offset_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  return d;
}

double LinuxClock::monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double LinuxClock::utc_seconds() { return static_cast<double>(time(nullptr)); }

}  // namespace vormica
