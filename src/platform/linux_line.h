// The caller's line on Linux: serial devices (or a pseudo-terminal standing in for one) by COM
// name, their modems, and lines over open descriptors.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/line.h"

namespace vormica {

// "COM1" and "COM2" are the devices the LineEnvironment names (defaults /dev/ttyS0,
// /dev/ttyS1). Lines are raw, ignore the modem lines for opening and never drop DTR on close.
// What the program's environment says of the lines, read once at its start: the devices of
// COM1 and COM2 (VORMICA_COM1, VORMICA_COM2; empty for the defaults) and whether standard I/O
// speaks telnet (VORMICA_TELNET=1).
struct LineEnvironment {
  std::string com1, com2;
  bool telnet = false;
};

class LinuxSerial : public LineOpener {
 public:
  // Told what the sysop should know of a line as it opens (without "vormica: ").
  using Notice = std::function<void(const std::string&)>;
  explicit LinuxSerial(LineEnvironment env = {}, Notice notice = {});
  ~LinuxSerial() override;
  LinuxSerial(LinuxSerial&&) = default;
  LinuxSerial& operator=(LinuxSerial&&) = default;

  std::unique_ptr<Line> open(std::string_view com_port, const LineSettings& st) override;
  // Board lines (inherited descriptors and standard I/O) are raw when they are terminals and
  // stand for every port's modem while open: carrier is the other end still
  // open (or the CD line of a serial port). Standard I/O speaks telnet also when
  // the environment says so, and then offers echo and character mode; an inherited descriptor never
  // offers (the board has negotiated with the client).
  std::unique_ptr<Line> open_descriptor(int fd, DescriptorTelnet telnet) override;
  std::unique_ptr<Line> open_stdio(bool telnet) override;
  // The caller's line has been standard input or output during this run, or a descriptor or
  // device that is the same as one of them: the terminal there is the caller's, not the
  // sysop's.
  bool stdio_used() const { return stdio_used_; }

  // A port whose device the open line is on is looked at through the line; any other is
  // opened briefly (DTR left as it was). A pseudo-terminal's carrier is its other end open.
  bool port_carrier(std::string_view com_port) override;
  void raise_dtr(std::string_view com_port) override;
  std::string peer_address(int fd) override;

  // Which line is open on which device; shared with the lines so either may go first.
  struct Registry;

 private:
  LineEnvironment env_;
  Notice notice_;
  bool stdio_used_ = false;
  std::shared_ptr<Registry> registry_;
};

// The device path for a COM port name, or empty when the name is not one.
std::string com_device_path(std::string_view com_port, const LineEnvironment& env);

// A line over an already-open descriptor (standard I/O, a socket). A terminal is put in raw
// mode for the line's life. `owns`: close the descriptor on destruction.
std::unique_ptr<Line> make_fd_line(int fd, bool owns);
// The same over a descriptor read and one written (standard input and output).
std::unique_ptr<Line> make_fd_line(int in_fd, int out_fd, bool owns);

}  // namespace vormica
