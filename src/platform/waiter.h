// Blocking until input may be there or a time has passed: never spin.
#pragma once

namespace vormica {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Blocks until one of the descriptors (each may be -1) is readable or hung up, or until
  // timeout_ms has passed, or a signal arrived.
  virtual void wait(int fd_a, int fd_b, int timeout_ms) = 0;
  // Blocks until `fd` (may be -1) takes output or is hung up, or until timeout_ms has passed,
  // or a signal arrived.
  virtual void wait_writable(int fd, int timeout_ms) = 0;
};

}  // namespace vormica
