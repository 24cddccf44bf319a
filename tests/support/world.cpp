// Whole-door runs over the fakes.
#include "door/door.h"
#include "support/fakes.h"

namespace vormica::testing {

int FakeWorld::run() {
  door = std::make_unique<Door>(platform());
  return run_door(*door);
}

}  // namespace vormica::testing
