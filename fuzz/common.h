// Shared by the fuzz targets: a fake machine whose door ends quickly when it would wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fakes.h"

namespace vormica::fuzz {

inline std::string bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A world whose waits are few, so a door waiting for more input ends soon (Hung). Each short
// pause of a session takes six waits of its own.
inline void quick(testing::FakeWorld& w) { w.waiter.max_waits = 400; }

// Runs the door, treating Hung (the script ran out while the door waited) as a normal end.
inline int run(testing::FakeWorld& w) {
  try {
    return w.run();
  } catch (const testing::Hung&) {
    return -1;
  }
}

}  // namespace vormica::fuzz
