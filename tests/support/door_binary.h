// The door program the end-to-end tests run: VORMICA_DOOR when set (the test script points it
// at the optimised build/vormica for a second pass), else the door of this build tree.
#pragma once

#include <cstdlib>

namespace vormica::testing {

inline const char* door_binary() {
  const char* e = std::getenv("VORMICA_DOOR");
  return e && *e ? e : VORMICA_BINARY;
}

}  // namespace vormica::testing
