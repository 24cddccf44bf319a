#include "platform/linux_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "platform/files.h"
#include "platform/linux_peer.h"
#include "platform/telnet_line.h"

namespace vormica {
namespace {

// The speeds a serial device can be set to, by baud; the higher ones where the C library has them.
struct Speed {
  long baud;
  speed_t constant;
};
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
};

std::optional<speed_t> speed_constant(long baud) {
  for (const Speed& s : kSpeeds)
    if (s.baud == baud) return s.constant;
  return std::nullopt;
}

// Modem-line bits, or nullopt when the device has no modem lines (a pty, socket, pipe).
std::optional<int> modem_bits(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) == 0) return bits;
  return std::nullopt;
}

// Whether the other end of a device without modem lines is gone: hung up with nothing left to
// read (data still waiting is read first; its end of file then clears the carrier).
bool other_end_gone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  if (p.revents & POLLNVAL) return true;
  if (!(p.revents & (POLLHUP | POLLERR | POLLRDHUP))) return false;
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) return false;
  return true;
}

// Opens a device for a brief look at its modem lines, with HUPCL cleared so that closing it
// again leaves DTR as it was. -1 when it cannot be opened.
int open_briefly(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t;
  if (tcgetattr(fd, &t) == 0 && (t.c_cflag & HUPCL)) {
    t.c_cflag &= ~HUPCL;
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

void change_dtr(int fd, bool on) {
  int bit = TIOCM_DTR;
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

bool is_socket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A line over one descriptor, or over two: one read and one written (standard I/O).
class FdLine : public Line {
 public:
  FdLine(int fd, bool owns) : FdLine(fd, fd, owns) {}
  FdLine(int in_fd, int out_fd, bool owns) : fd_(in_fd), out_fd_(out_fd), owns_(owns) {
    modem_lines_ = modem_bits(in_fd).has_value();
    int flags = fcntl(in_fd, F_GETFL);
    nonblocking_ = flags >= 0 && (flags & O_NONBLOCK);
    in_socket_ = is_socket(in_fd);
    out_socket_ = is_socket(out_fd);
  }

  ~FdLine() override {
    if (registry_) unregister();
    // Output a caller never took is dropped, so that closing the device does not wait for it.
    if (stalled_ && isatty(out_fd_)) tcflush(out_fd_, TCOFLUSH);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      tcsetattr(it->first, TCSANOW, &it->second);
    if (owns_) {
      ::close(fd_);
      if (out_fd_ != fd_) ::close(out_fd_);
    }
  }
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  // Restores `t` on descriptor `fd` on destruction.
  void restore_on_close(const termios& t) { restore_on_close(fd_, t); }
  void restore_on_close(int fd, const termios& t) { saved_.emplace_back(fd, t); }
  void set_registry(std::shared_ptr<LinuxSerial::Registry> r, std::string device);

  int fd() const { return fd_; }
  bool modem_lines() const { return modem_lines_; }

  int wait_fd() const override { return fd_; }
  bool hangup_wakes_wait() const override { return !modem_lines_ && !hung_up_; }

  size_t read_some(char* buf, size_t n) override {
    if (n == 0) return 0;
    // A socket shared with the board is read without waiting by the call itself.
    bool by_recv = in_socket_ && !nonblocking_;
    if (!nonblocking_ && !by_recv) {
      // Another descriptor shared with others stays blocking; look before reading.
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, 0);
      if (r <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return 0;
    }
    ssize_t r;
    do {
      r = by_recv ? ::recv(fd_, buf, n, MSG_DONTWAIT) : ::read(fd_, buf, n);
    } while (r < 0 && errno == EINTR);
    if (r > 0) return static_cast<size_t>(r);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (r < 0 && !is_hangup_error(errno)) throw Failure(kDeviceIo, "line read");
    hung_up_ = true;  // the end of input, or the other end gone
    return 0;
  }

  size_t write_some(std::string_view bytes) override {
    if (hung_up_ || bytes.empty()) return 0;
    // One write of what the device takes now: a short write means it is full, and the door
    // then waits for it rather than offering the rest again at once. A socket shared with
    // the board is written without waiting by the call itself, its flags untouched; another
    // descriptor shared with others stays blocking between writes and is made non-blocking
    // for the length of this one; the door's own non-blocking line needs neither.
    bool own_nonblocking = owns_ && nonblocking_ && out_fd_ == fd_;
    bool by_send = out_socket_ && !own_nonblocking;
    int flags = own_nonblocking || by_send ? O_NONBLOCK : fcntl(out_fd_, F_GETFL);
    bool toggled =
        flags >= 0 && !(flags & O_NONBLOCK) && fcntl(out_fd_, F_SETFL, flags | O_NONBLOCK) == 0;
    ssize_t w;
    do {
      w = by_send ? ::send(out_fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                  : ::write(out_fd_, bytes.data(), bytes.size());
    } while (w < 0 && errno == EINTR);
    int err = w < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? errno : 0;
    if (toggled) fcntl(out_fd_, F_SETFL, flags);
    size_t done = w > 0 ? static_cast<size_t>(w) : 0;
    stalled_ = done < bytes.size();
    if (err != 0) {
      if (!is_hangup_error(err)) throw Failure(kDeviceIo, "line write");
      hung_up_ = true;
    }
    return done;
  }

  int write_fd() const override { return out_fd_; }

  bool carrier() override {
    if (hung_up_) return false;
    if (modem_lines_) {
      auto bits = modem_bits(fd_);
      return bits && (*bits & TIOCM_CAR);
    }
    if (other_end_gone(fd_)) hung_up_ = true;
    return !hung_up_;
  }

  void set_dtr(bool on) override {
    if (modem_lines_) change_dtr(fd_, on);
  }

  // A pseudo-terminal's window size, which a board sizes to the caller's window; a serial
  // port's is 0 by 0.
  Window window() override {
    for (int fd : {fd_, out_fd_}) {
      winsize ws{};
      if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        return {ws.ws_row, ws.ws_col, Origin::kTerminalWindow};
    }
    return {};
  }

 private:
  bool is_hangup_error(int err) const {
    if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) return true;
    // A pty's other end closing reads and writes as EIO; on a real port EIO is a device fault.
    return err == EIO && !modem_lines_;
  }

  void unregister();

  int fd_;      // read, waited on, and the one whose modem lines count
  int out_fd_;  // written
  bool owns_;
  bool modem_lines_ = false;
  bool nonblocking_ = false;
  bool in_socket_ = false, out_socket_ = false;  // read with recv, written with send
  bool hung_up_ = false;
  bool stalled_ = false;  // the last write left bytes the device did not take
  std::vector<std::pair<int, termios>> saved_;
  std::shared_ptr<LinuxSerial::Registry> registry_;
};

}  // namespace

struct LinuxSerial::Registry {
  FdLine* line = nullptr;
  std::string device;
  // The line is the board's (an inherited descriptor or standard I/O): it stands for every
  // port's modem registers, as no COM port is in use.
  bool board = false;

  // The open line whose registers `dev` names, or null.
  FdLine* line_for(const std::string& dev) const {
    return line && (board || device == dev) ? line : nullptr;
  }
};

namespace {

void FdLine::set_registry(std::shared_ptr<LinuxSerial::Registry> r, std::string device) {
  registry_ = std::move(r);
  registry_->line = this;
  registry_->device = std::move(device);
}

void FdLine::unregister() {
  if (registry_->line == this) {
    registry_->line = nullptr;
    registry_->device.clear();
    registry_->board = false;
  }
}

// Raw mode on a terminal, restored when the line goes.
void make_raw(FdLine& line, int fd) {
  termios original;
  if (!isatty(fd) || tcgetattr(fd, &original) != 0) return;
  termios t = original;
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) == 0) line.restore_on_close(fd, original);
}

bool same_device(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

std::unique_ptr<FdLine> raw_fd_line(int in_fd, int out_fd, bool owns) {
  auto line = std::make_unique<FdLine>(in_fd, out_fd, owns);
  make_raw(*line, in_fd);
  if (out_fd != in_fd && !same_device(in_fd, out_fd)) make_raw(*line, out_fd);
  return line;
}

// Whether `fd` is standard input or output, or the same device as either (a board's
// pseudo-terminal passed again under another number).
bool is_standard_io(int fd) {
  if (fd == 0 || fd == 1) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode)) return false;
  return same_device(fd, 0) || same_device(fd, 1);
}

}  // namespace

std::string com_device_path(std::string_view com_port, const LineEnvironment& env) {
  if (equal_ignoring_case(com_port, "COM1")) return env.com1.empty() ? "/dev/ttyS0" : env.com1;
  if (equal_ignoring_case(com_port, "COM2")) return env.com2.empty() ? "/dev/ttyS1" : env.com2;
  return {};
}

LinuxSerial::LinuxSerial(LineEnvironment env, Notice notice)
    : env_(std::move(env)), notice_(std::move(notice)), registry_(std::make_shared<Registry>()) {}
LinuxSerial::~LinuxSerial() = default;

std::unique_ptr<Line> LinuxSerial::open(std::string_view com_port, const LineSettings& st) {
  std::string device = com_device_path(com_port, env_);
  if (device.empty())
    throw Failure(kDeviceUnavailable, "DOOR.DEF value 4 \"" + std::string(com_port) +
                                          "\" is none of COM1, COM2, COM0 and STDIO");
  auto speed = speed_constant(st.baud);
  if (!speed)
    throw Failure(kDeviceUnavailable,
                  device + " cannot be set to the drop file's speed " + std::to_string(st.baud));

  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Failure(kDeviceUnavailable, device + ": " + std::strerror(errno));
  termios original;
  if (!isatty(fd) || tcgetattr(fd, &original) != 0) {
    ::close(fd);
    throw Failure(kDeviceUnavailable, device + " is not a serial device");
  }
  if (is_standard_io(fd)) stdio_used_ = true;
  auto line = std::make_unique<FdLine>(fd, true);
  // Closing must leave DTR up: the caller goes back to the board.
  termios restored = original;
  restored.c_cflag &= ~HUPCL;
  line->restore_on_close(restored);

  termios t = original;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CRTSCTS | HUPCL | CSTOPB | PARODD | CSIZE | PARENB);
  t.c_cflag |= st.eight_bit ? CS8 : (CS7 | PARENB);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, *speed);
  cfsetospeed(&t, *speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) throw Failure(kDeviceUnavailable, "cannot set up " + device);

  // tcsetattr succeeds when any part is taken; read back to see what the port really took.
  // A pty keeps 8 bits without parity whatever is asked, which is no fault of the line.
  termios back;
  if (tcgetattr(fd, &back) != 0) throw Failure(kDeviceUnavailable, "cannot set up " + device);
  if (line->modem_lines()) {
    tcflag_t want = t.c_cflag & (CSIZE | PARENB | PARODD);
    if (cfgetospeed(&back) != *speed || (back.c_cflag & (CSIZE | PARENB | PARODD)) != want)
      throw Failure(kDeviceUnavailable, device + " refused the speed, data bits or parity");
  }
  line->set_registry(registry_, device);
  return line;
}

bool LinuxSerial::port_carrier(std::string_view com_port) {
  std::string device = com_device_path(com_port, env_);
  if (FdLine* line = registry_->line_for(device)) return line->carrier();
  if (device.empty()) return false;
  int fd = open_briefly(device);
  if (fd < 0) return false;
  auto bits = modem_bits(fd);
  bool cd = bits ? (*bits & TIOCM_CAR) != 0 : !other_end_gone(fd);
  ::close(fd);
  return cd;
}

std::string LinuxSerial::peer_address(int fd) { return fd < 0 ? "" : socket_peer_address(fd); }

void LinuxSerial::raise_dtr(std::string_view com_port) {
  std::string device = com_device_path(com_port, env_);
  if (FdLine* line = registry_->line_for(device)) {
    line->set_dtr(true);
    return;
  }
  if (device.empty()) return;
  int fd = open_briefly(device);
  if (fd < 0) return;
  change_dtr(fd, true);
  ::close(fd);
}

std::unique_ptr<Line> make_fd_line(int fd, bool owns) { return raw_fd_line(fd, fd, owns); }

std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd, bool owns) {
  return raw_fd_line(in_fd, out_fd, owns);
}

namespace {

// `offer`: the door starts the telnet negotiation itself (see make_telnet_line).
std::unique_ptr<Line> board_line(const std::shared_ptr<LinuxSerial::Registry>& registry,
                                 std::unique_ptr<FdLine> line, bool telnet, bool offer) {
  line->set_registry(registry, "");
  registry->board = true;
  if (!telnet) return line;
  return make_telnet_line(std::move(line), offer);
}

}  // namespace

std::unique_ptr<Line> LinuxSerial::open_descriptor(int fd, DescriptorTelnet mode) {
  // Only a descriptor the door inherited will do: one closed, or one of the door's own (all
  // opened close-on-exec, so none came through exec), is not the board's line.
  int flags = fd < 0 ? -1 : fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC)) return nullptr;
  bool telnet =
      mode == DescriptorTelnet::kAlways || (mode == DescriptorTelnet::kOnSocket && is_socket(fd));
  // Descriptor 0 or 1 is the board's standard I/O, read on 0 and written on 1 (a pipe pair
  // as well as a terminal or socket).
  if (fd <= 1) {
    stdio_used_ = true;
    return board_line(registry_, raw_fd_line(0, 1, false), telnet, false);
  }
  int access = fcntl(fd, F_GETFL);
  if (access >= 0 && (access & O_ACCMODE) != O_RDWR)
    throw Failure(kDeviceUnavailable, "descriptor " + std::to_string(fd) +
                                          " from the drop file is open only one way (a pipe), "
                                          "so it cannot carry the caller");
  if (is_standard_io(fd)) stdio_used_ = true;
  // The descriptor stays open afterwards: it is the board's. The board has negotiated with the
  // client already: no offers.
  return board_line(registry_, raw_fd_line(fd, fd, false), telnet, false);
}

// Whether standard input is /dev/null: what a board gives a door it runs with Socket I/O. No
// caller can reach the door there.
static bool stdin_is_null() {
  struct stat in, null;
  return fstat(0, &in) == 0 && S_ISCHR(in.st_mode) && stat("/dev/null", &null) == 0 &&
         in.st_rdev == null.st_rdev;
}

std::unique_ptr<Line> LinuxSerial::open_stdio(bool telnet) {
  stdio_used_ = true;
  // The door ends at once, at the end of its standard input; the board logs standard error.
  if (stdin_is_null() && notice_)
    notice_(
        "standard input is /dev/null, so no caller can reach the door on standard I/O and it "
        "ends at once (a board's socket needs DOOR32.SYS, which names the socket)");
  // Telnet on standard I/O is a client with nothing in between (socat, inetd): the door
  // offers echo and character mode itself.
  return board_line(registry_, raw_fd_line(0, 1, false), telnet || env_.telnet, true);
}

}  // namespace vormica
