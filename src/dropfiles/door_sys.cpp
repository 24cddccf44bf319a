// DOOR.SYS and DOOR32.SYS, the drop files of today's boards.
#include "dropfiles/dropfiles.h"
#include "platform/failure.h"

namespace vormica {

void read_door_sys(Door& d) {
  d.s.read_step = 1006;
  throw Failure(kFileNotFound);
}

void read_door32_sys(Door& d) {
  d.s.read_step = 1007;
  throw Failure(kFileNotFound);
}

}  // namespace vormica
