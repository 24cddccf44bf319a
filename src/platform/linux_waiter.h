// Waiting on descriptors with poll(), and the signals that end or interrupt the door.
#pragma once

#include "platform/waiter.h"

namespace vormica {

class LinuxWaiter : public Waiter {
 public:
  void wait(int fd_a, int fd_b, int timeout_ms) override { wait_more(fd_a, fd_b, {}, timeout_ms); }
  void wait_more(int fd_a, int fd_b, std::span<WaitFd> more, int timeout_ms) override;
  void wait_writable(int fd, int timeout_ms) override { wait_writable_more(fd, {}, timeout_ms); }
  void wait_writable_more(int fd, std::span<WaitFd> more, int timeout_ms) override;
};

// SIGHUP sets *hangup = 1; SIGTERM and SIGINT set *terminate = 1; SIGPIPE is ignored. The
// handlers do not restart system calls, so a wait in poll() returns when one arrives.
void install_signal_handlers(volatile int* hangup, volatile int* terminate);

}  // namespace vormica
