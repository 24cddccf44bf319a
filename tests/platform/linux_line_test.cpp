#include "support/fakes.h"
#include "platform/linux_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "base/failure.h"

namespace vormica {
namespace {

// A pseudo-terminal whose slave stands in for the serial device COM1 (and COM2).
class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_path_ = ptsname(master_);
    serial_ = LinuxSerial(LineEnvironment{slave_path_, slave_path_});
  }
  void TearDown() override { close_master(); }
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // The device's settings as seen through a descriptor of our own.
  termios slave_settings() {
    int fd = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
  }
  static std::string read_line_bytes(Line& line, size_t want) {
    std::string got;
    char buf[512];
    while (got.size() < want) {
      pollfd p{line.wait_fd(), POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      got.append(buf, line.read_some(buf, sizeof buf));
    }
    return got;
  }
  static std::string read_master(int fd, size_t want) {
    std::string got;
    char buf[4096];
    while (got.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, n);
    }
    return got;
  }

  int master_ = -1;
  std::string slave_path_;
  LinuxSerial serial_;
};

// Writes all of `bytes`, waiting in poll while the line takes nothing.
void write_everything(Line& line, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = line.write_some(bytes);
    bytes.remove_prefix(n);
    if (n == 0) {
      pollfd p{line.write_fd(), POLLOUT, 0};
      poll(&p, 1, 1000);
    }
  }
}

std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST_F(PtyLineTest, RawModePassesEveryByteUnchangedBothWays) {
  auto line = serial_.open("COM1", {9600, true});
  const std::string bytes = all_bytes();

  ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), 256);
  EXPECT_EQ(read_line_bytes(*line, 256), bytes);

  write_everything(*line, bytes);
  EXPECT_EQ(read_master(master_, 256), bytes);
  // Nothing more came: no echo of the input, no CR added before LF.
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0);

  termios t = slave_settings();
  EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & (HUPCL | CRTSCTS));
  EXPECT_EQ(cfgetospeed(&t), B9600);
}

TEST_F(PtyLineTest, SpeedsTheDeviceKnowsAndNoOthers) {
  const struct {
    long baud;
    speed_t constant;
  } known[] = {{50, B50}, {134, B134}, {1800, B1800}, {38400, B38400}, {230400, B230400}};
  for (const auto& c : known) {
    auto line = serial_.open("COM1", {c.baud, true});
    termios t = slave_settings();
    EXPECT_EQ(cfgetospeed(&t), c.constant) << c.baud;
  }
  for (long baud : {0L, -300L, 14400L, 28800L, 9601L})
    EXPECT_THROW(serial_.open("COM1", {baud, true}), Failure) << baud;
}

TEST_F(PtyLineTest, CloseRestoresSettingsButNeverHupcl) {
  {
    int fd = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t;
    tcgetattr(fd, &t);
    t.c_lflag |= ECHO | ICANON;
    t.c_cflag |= HUPCL;
    tcsetattr(fd, TCSANOW, &t);
    ::close(fd);
  }
  serial_.open("COM1", {2400, true}).reset();
  termios t = slave_settings();
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_FALSE(t.c_cflag & HUPCL);
}

TEST_F(PtyLineTest, CarrierFollowsTheOtherEnd) {
  auto line = serial_.open("COM1", {38400, true});
  EXPECT_TRUE(line->carrier());
  EXPECT_TRUE(line->carrier());  // read afresh, not consumed
  close_master();
  EXPECT_FALSE(line->carrier());
  char buf[16];
  EXPECT_EQ(line->read_some(buf, sizeof buf), 0u);
  EXPECT_EQ(line->write_some("after hang-up"), 0u);
  EXPECT_FALSE(line->carrier());
}

TEST_F(PtyLineTest, ReadingPastHangupClearsCarrier) {
  auto line = serial_.open("COM1", {9600, true});
  close_master();
  char buf[16];
  EXPECT_EQ(line->read_some(buf, sizeof buf), 0u);
  EXPECT_FALSE(line->carrier());
}

TEST_F(PtyLineTest, SevenBitParityOnAPtyIsNoFailure) {
  EXPECT_NO_THROW(serial_.open("COM1", {1200, false}));
}

TEST_F(PtyLineTest, RefusedOpensAreDeviceUnavailable) {
  EXPECT_EQ(vormica::testing::failure_code_of([&] { serial_.open("COM1", {12345, true}); }), kDeviceUnavailable);
  EXPECT_EQ(vormica::testing::failure_code_of([&] { serial_.open("COM1", {0, true}); }), kDeviceUnavailable);
  EXPECT_EQ(vormica::testing::failure_code_of([&] { serial_.open("COM3", {9600, true}); }), kDeviceUnavailable);
  EXPECT_EQ(vormica::testing::failure_code_of([&] { serial_.open("LPT1", {9600, true}); }), kDeviceUnavailable);
  serial_ = LinuxSerial(LineEnvironment{"/nonexistent/tty", {}, false});
  EXPECT_EQ(vormica::testing::failure_code_of([&] { serial_.open("COM1", {9600, true}); }), kDeviceUnavailable);
  serial_ = LinuxSerial(LineEnvironment{"/dev/null", {}, false});  // opens, but is no terminal
  EXPECT_EQ(vormica::testing::failure_code_of([&] { serial_.open("COM1", {9600, true}); }), kDeviceUnavailable);
}

TEST_F(PtyLineTest, WritesNeverBlockOnAFullDeviceAndLoseNothing) {
  auto line = serial_.open("COM1", {115200, true});
  std::string big(256 * 1024, 'z');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>(i);
  // Nobody reads: the device fills, and the write returns with what it took.
  size_t first = line->write_some(big);
  EXPECT_LT(first, big.size());
  EXPECT_TRUE(line->carrier());
  // A reader comes: the rest goes out, in order, waiting in poll on the line's descriptor.
  std::string got;
  std::thread reader([&] { got = read_master(master_, big.size()); });
  write_everything(*line, std::string_view(big).substr(first));
  reader.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

TEST(FdLineTest, BlockingSocketIsReadAndWrittenWithoutBlockingAndLeftBlocking) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto line = make_fd_line(sv[0], false);
  std::string big(4 * 1024 * 1024, 'x');
  size_t taken = line->write_some(big);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, big.size());
  char buf[16];
  EXPECT_EQ(line->read_some(buf, sizeof buf), 0u);  // nothing has come: no wait
  ASSERT_EQ(::write(sv[1], "hi", 2), 2);
  ASSERT_EQ(line->read_some(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "hi");
  EXPECT_FALSE(fcntl(sv[0], F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(line->carrier());
  ::shutdown(sv[1], SHUT_WR);  // the caller's end goes
  EXPECT_EQ(line->read_some(buf, sizeof buf), 0u);
  EXPECT_FALSE(line->carrier());
  line.reset();
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST_F(PtyLineTest, PortCarrierTracksTheOtherEnd) {
  // No line open: the device is looked at briefly.
  EXPECT_TRUE(serial_.port_carrier("COM1"));
  EXPECT_TRUE(serial_.port_carrier("com2"));
  EXPECT_FALSE(serial_.port_carrier("COM3"));
  EXPECT_FALSE(serial_.port_carrier("COM0"));
  {
    auto line = serial_.open("COM1", {9600, true});
    EXPECT_TRUE(serial_.port_carrier("COM1"));
    close_master();
    EXPECT_FALSE(serial_.port_carrier("COM1"));
    EXPECT_FALSE(line->carrier());
  }
  EXPECT_FALSE(serial_.port_carrier("COM1"));
  serial_.raise_dtr("COM3");  // no device: nothing to do, and no failure
}

TEST(FdLineTest, SocketCarrierLastsUntilWaitingDataIsRead) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto line = make_fd_line(sv[0], true);
  EXPECT_TRUE(line->carrier());
  char buf[8];
  EXPECT_EQ(line->read_some(buf, sizeof buf), 0u);  // nothing waits; must not block

  ASSERT_EQ(::write(sv[1], "hi", 2), 2);
  ::close(sv[1]);
  EXPECT_TRUE(line->carrier());  // the last bytes are still to be read
  ASSERT_EQ(line->read_some(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "hi");
  EXPECT_FALSE(line->carrier());
  EXPECT_EQ(line->write_some("gone"), 0u);
}

}  // namespace
}  // namespace vormica
