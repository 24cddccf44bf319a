#include "platform/linux_waiter.h"

#include <poll.h>
#include <signal.h>

#include <initializer_list>

namespace vormica {
namespace {

volatile int* g_hangup = nullptr;
volatile int* g_terminate = nullptr;

extern "C" void on_hangup(int) {
  if (g_hangup) *g_hangup = 1;
}

extern "C" void on_terminate(int) {
  if (g_terminate) *g_terminate = 1;
}

void set_handler(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll() must wake
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void LinuxWaiter::wait(int fd_a, int fd_b, int timeout_ms) {
  pollfd fds[2];
  nfds_t n = 0;
  for (int fd : {fd_a, fd_b})
    if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
  // Returns early on input, a hang-up, or a signal (EINTR); any of them is for the caller.
  poll(fds, n, timeout_ms);
}

void install_signal_handlers(volatile int* hangup, volatile int* terminate) {
  g_hangup = hangup;
  g_terminate = terminate;
  set_handler(SIGHUP, on_hangup);
  set_handler(SIGTERM, on_terminate);
  set_handler(SIGINT, on_terminate);
  set_handler(SIGPIPE, SIG_IGN);
}

}  // namespace vormica
