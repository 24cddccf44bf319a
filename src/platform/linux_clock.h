// Local time from the system clock.
#pragma once

#include "platform/clock.h"

namespace vormica {

class LinuxClock : public Clock {
 public:
  TimeOfDay now() override;
};

}  // namespace vormica
