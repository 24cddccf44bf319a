// Local time of day and date, and a clock that only runs forward.
#pragma once

namespace vormica {

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
  int year = 1970, month = 1, day = 1;
  int utc_offset_minutes = 0;  // the local time's offset east of UTC
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay now() = 0;
  // Seconds from a fixed point in the past, never stepped or changed with the time of day.
  virtual double monotonic_seconds() = 0;
  // Seconds since 1970-01-01 00:00 UTC (a board's time of logoff is given so).
  virtual double utc_seconds() = 0;
};

}  // namespace vormica
