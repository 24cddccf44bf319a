// A ready door with the sysop's controls installed as the terminal's hooks, as the runner
// installs them: sysop keys and limits act at the polls of the line input.
#pragma once

#include "support/fakes.h"
#include "sysop/sysop.h"

namespace vormica::testing {

struct SysopDoor : ReadyDoor {
  SysopControls controls;
  explicit SysopDoor(bool ansi = true, bool local = false)
      : ReadyDoor(ansi, local), controls(*d) {
    d->term.hooks = &controls;
  }
};

}  // namespace vormica::testing
