// Blocking until input may be there or a time has passed: never spin.
#pragma once

#include <span>

namespace vormica {

// A further descriptor to wait on: readable or hung up, or also writable when `output`.
struct WaitFd {
  int fd = -1;
  bool output = false;
  // Set by the wait: whether the descriptor may have something (true when the waiter cannot
  // tell, as the fakes).
  bool ready = true;
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Blocks until one of the descriptors (each may be -1) is readable or hung up, or until
  // timeout_ms has passed, or a signal arrived.
  virtual void wait(int fd_a, int fd_b, int timeout_ms) = 0;
  // The same, waking also for the further descriptors. A waiter that has none of its own
  // (the fakes) waits as wait() does.
  virtual void wait_more(int fd_a, int fd_b, std::span<WaitFd> more, int timeout_ms) {
    (void)more;
    wait(fd_a, fd_b, timeout_ms);
  }
  // Blocks until `fd` (may be -1) takes output or is hung up, or until timeout_ms has passed,
  // or a signal arrived.
  virtual void wait_writable(int fd, int timeout_ms) = 0;
  // The same, waking also for the further descriptors (as wait_more). A waiter that has none
  // of its own waits as wait_writable() does.
  virtual void wait_writable_more(int fd, std::span<WaitFd> more, int timeout_ms) {
    (void)more;
    wait_writable(fd, timeout_ms);
  }
};

}  // namespace vormica
