// The line input over a real pseudo-terminal, where the door leaves its looks at the line to
// the wait: a paste far larger than one read is echoed exactly as the same bytes typed one at
// a time over the fakes, and the reply is the same.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/linux_line.h"
#include "platform/linux_waiter.h"
#include "support/fakes.h"
#include "terminal/terminal.h"

namespace {

using vormica::testing::ReadyDoor;

TEST(RealLine, PasteIsEchoedAsTypedOneByteAtATime) {
  const std::string pasted = "AB\b\x7f" "C" + std::string(5000, 'x') + "\x1b[1;5A" +
                             std::string(3000, 'y') + "\x1b[<0;12;5M" + "z\b\b\r";
  std::string expected_echo, expected_reply;
  {
    ReadyDoor od(true);
    od.line->chunk = 1;
    od.w.script.line(pasted);
    const std::string reply = vormica::read_reply(od.d->term);
    expected_echo = od.take_sent();
    expected_reply = reply;
  }
  ASSERT_EQ(expected_reply.size(), 253u);  // 255 kept, then two erased

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);

  ReadyDoor od(true);
  std::unique_ptr<vormica::Line> fake = std::move(od.d->term.line);  // its carrier stays on
  od.d->term.line = vormica::make_fd_line(slave, true);
  vormica::LinuxWaiter waiter;
  od.d->p.waiter = &waiter;

  // The caller pastes everything at once and reads the echo as it comes.
  std::string echo;
  std::thread caller([&] {
    size_t offered = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (echo.size() < expected_echo.size() && std::chrono::steady_clock::now() < until) {
      pollfd p{master, static_cast<short>(POLLIN | (offered < pasted.size() ? POLLOUT : 0)), 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if ((p.revents & POLLOUT) && offered < pasted.size()) {
        ssize_t n = write(master, pasted.data() + offered, pasted.size() - offered);
        if (n > 0) offered += static_cast<size_t>(n);
      }
      if (p.revents & POLLIN) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) echo.append(buf, static_cast<size_t>(n));
      }
    }
  });
  const std::string reply = vormica::read_reply(od.d->term);
  caller.join();
  EXPECT_EQ(reply, expected_reply);
  EXPECT_EQ(echo, expected_echo);
  od.d->term.line.reset();
  close(master);
}

}  // namespace
