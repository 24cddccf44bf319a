#include "platform/linux_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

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

// Polls the descriptors given (each may be -1) and the signal pipe.
void poll_with_signals(int fd_a, short ev_a, int fd_b, short ev_b, int timeout_ms) {
  pollfd fds[3];
  nfds_t n = 0;
  if (fd_a >= 0) fds[n++] = pollfd{fd_a, ev_a, 0};
  if (fd_b >= 0) fds[n++] = pollfd{fd_b, ev_b, 0};
  if (g_wake[0] >= 0) fds[n++] = pollfd{g_wake[0], POLLIN, 0};
  // Returns early on readiness, a hang-up, or a signal (EINTR); any of them is for the caller.
  int ready = poll(fds, n, timeout_ms);
  // Empty the signal pipe when a signal has written to it (it is the last descriptor polled).
  if (g_wake[0] >= 0 && ready > 0 && fds[n - 1].revents) {
    char buf[64];
    while (read(g_wake[0], buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace

void LinuxWaiter::wait(int fd_a, int fd_b, int timeout_ms) {
  poll_with_signals(fd_a, POLLIN, fd_b, POLLIN, timeout_ms);
}

void LinuxWaiter::wait_writable(int fd, int timeout_ms) {
  poll_with_signals(fd, POLLOUT, -1, 0, timeout_ms);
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
