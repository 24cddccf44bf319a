// The caller's line: a serial port, a pseudo-terminal, standard I/O or a socket.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "base/origin.h"

namespace vormica {

class Line {
 public:
  virtual ~Line() = default;
  // Descriptor to wait on for input (poll), or -1.
  virtual int wait_fd() const = 0;
  // Reads what is waiting, without blocking, into buf; returns the count (0: nothing waits).
  // A hang-up or end of file is not an error here: it clears carrier().
  // A device error that is not a hang-up throws Failure(kDeviceIo).
  virtual size_t read_some(char* buf, size_t n) = 0;
  // Writes what the device takes now of `bytes`, without blocking; returns how many bytes
  // (from the start) it took: 0 while the device is full. Bytes taken are on their way. A
  // broken line clears carrier() and takes nothing; a device error throws Failure(kDeviceIo).
  virtual size_t write_some(std::string_view bytes) = 0;
  // Descriptor to wait on (poll, writable) while the device is full, or -1.
  virtual int write_fd() const = 0;
  // True when a wait on wait_fd() ends once the other end has gone, and carrier() is true
  // while bytes from it wait to be read (a pseudo-terminal, a socket, a pipe): the door can
  // then leave the looks it makes between waits to the wait itself. False once the line has
  // found its other end gone.
  virtual bool hangup_wakes_wait() const { return false; }
  // Carrier detect, read afresh: the modem's CD line on a port that has modem lines; on one
  // that has none, whether the other end is still open.
  virtual bool carrier() = 0;
  // Sets or clears DTR where the device has it.
  virtual void set_dtr(bool on) = 0;
  // The caller's window as the line knows it: a terminal's window size (TIOCGWINSZ), or the
  // last telnet NAWS report. rows and cols are 0 when it knows none.
  struct Window {
    int rows = 0, cols = 0;
    Origin from = Origin::kNone;
  };
  virtual Window window() { return {}; }
  // Window reports received so far (telnet NAWS); a new count means window() has changed.
  virtual unsigned window_reports() const { return 0; }
};

// Settings of a serial line.
struct LineSettings {
  long baud = 0;          // the number in baud_rate
  bool eight_bit = true;  // 8N1 when true, 7E1 otherwise
};

// Whether a board's descriptor speaks telnet: never (a serial line), always (the board says
// telnet), or when it is a socket (the board does not say).
enum class DescriptorTelnet { kNever, kAlways, kOnSocket };

// Opens caller's lines by DOOR.DEF's port name ("COM1", "COM2", ...).
class LineOpener {
 public:
  virtual ~LineOpener() = default;
  // Throws Failure when the device cannot be opened or refuses a setting.
  virtual std::unique_ptr<Line> open(std::string_view com_port, const LineSettings& st) = 0;

  // The board's own line: the descriptor `fd` the door inherited (a socket, a terminal or a
  // serial port); descriptor 0 or 1 is standard input and output together. nullptr when `fd`
  // is not an open descriptor the door inherited. `telnet`: whether the line speaks telnet.
  // Throws Failure, with plain words, when the descriptor cannot carry the caller (open only
  // one way) or needs telnet that this build lacks.
  virtual std::unique_ptr<Line> open_descriptor(int /*fd*/, DescriptorTelnet /*telnet*/) {
    throw Failure(kDeviceUnavailable, "no descriptor lines here");
  }
  // Standard input and output as the caller's line (a board's pseudo-terminal or a pipe pair).
  // `telnet`: the line speaks telnet (a plain telnet daemon in front of the door).
  virtual std::unique_ptr<Line> open_stdio(bool /*telnet*/) {
    throw Failure(kDeviceUnavailable, "no standard I/O line here");
  }

  // The modem of the serial port `com_port` names, looked at before its line is open or after
  // it has closed: whether carrier is on, and raising DTR so that the modem keeps the call
  // for the board. A port that cannot be looked at has no carrier and takes nothing.
  virtual bool port_carrier(std::string_view /*com_port*/) { return false; }
  virtual void raise_dtr(std::string_view /*com_port*/) {}
  // The IP address of the peer of descriptor `fd` when it is an IP socket (a board's
  // DOOR32.SYS handle); empty otherwise.
  virtual std::string peer_address(int /*fd*/) { return ""; }
};

}  // namespace vormica
