// Local time from the system clock; elapsed time from the monotonic clock.
#pragma once

#include "platform/clock.h"

namespace vormica {

class LinuxClock : public Clock {
 public:
  TimeOfDay now() override;
  double monotonic_seconds() override;
  double utc_seconds() override;
};

}  // namespace vormica
