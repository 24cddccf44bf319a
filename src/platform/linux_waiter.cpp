#include "platform/linux_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>
#include <span>

namespace vormica {
namespace {

volatile int* g_hangup = nullptr;
volatile int* g_terminate = nullptr;
// A signal that lands after the flags were looked at but before poll() is entered would not
// wake it; the handlers also write a byte here, which poll() always sees.
int g_wake[2] = {-1, -1};

void wake() {
  if (g_wake[1] >= 0) {
    char b = 1;
    ssize_t r = write(g_wake[1], &b, 1);
    (void)r;
  }
}

extern "C" void on_hangup(int) {
  if (g_hangup) *g_hangup = 1;
  wake();
}

extern "C" void on_terminate(int) {
  if (g_terminate) *g_terminate = 1;
  wake();
}

void set_handler(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll() must wake
  sigaction(sig, &sa, nullptr);
}

}  // namespace

namespace {

// Polls the descriptors and the signal pipe. Returns early on readiness, a hang-up, or a
// signal (EINTR); any of them is for the caller.
void poll_with_signals(pollfd* fds, nfds_t n, int timeout_ms) {
  bool pipe = g_wake[0] >= 0;
  if (pipe) fds[n++] = pollfd{g_wake[0], POLLIN, 0};
  int ready = poll(fds, n, timeout_ms);
  // Empty the signal pipe when a signal has written to it (it is the last descriptor polled).
  if (pipe && ready > 0 && fds[n - 1].revents) {
    char buf[64];
    while (read(g_wake[0], buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace

namespace {

// Polls `first` (the door's own descriptors) and the further ones, and marks each further one
// that woke.
void poll_more(std::span<const pollfd> first, std::span<WaitFd> more, int timeout_ms) {
  constexpr size_t kMost = 32;
  pollfd fds[kMost + 3];
  nfds_t n = 0;
  for (const pollfd& p : first) fds[n++] = p;
  nfds_t first_more = n;
  size_t polled[kMost];
  size_t counted = 0;
  for (size_t i = 0; i < more.size(); ++i) {
    more[i].ready = i >= kMost;  // beyond those polled: cannot tell
    if (i < kMost && more[i].fd >= 0) {
      polled[counted++] = i;
      fds[n++] = pollfd{more[i].fd, static_cast<short>(POLLIN | (more[i].output ? POLLOUT : 0)), 0};
    }
  }
  poll_with_signals(fds, n, timeout_ms);
  for (size_t k = 0; k < counted; ++k) more[polled[k]].ready = fds[first_more + k].revents != 0;
}

}  // namespace

void LinuxWaiter::wait_more(int fd_a, int fd_b, std::span<WaitFd> more, int timeout_ms) {
  pollfd first[2];
  size_t n = 0;
  for (int fd : {fd_a, fd_b})
    if (fd >= 0) first[n++] = pollfd{fd, POLLIN, 0};
  poll_more({first, n}, more, timeout_ms);
}

void LinuxWaiter::wait_writable_more(int fd, std::span<WaitFd> more, int timeout_ms) {
  pollfd first[1];
  size_t n = 0;
  if (fd >= 0) first[n++] = pollfd{fd, POLLOUT, 0};
  poll_more({first, n}, more, timeout_ms);
}

void install_signal_handlers(volatile int* hangup, volatile int* terminate) {
  g_hangup = hangup;
  g_terminate = terminate;
  if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
  set_handler(SIGHUP, on_hangup);
  set_handler(SIGTERM, on_terminate);
  set_handler(SIGINT, on_terminate);
  set_handler(SIGPIPE, SIG_IGN);
}

}  // namespace vormica
