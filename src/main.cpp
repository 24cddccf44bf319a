// vormica: the door's program entry. Builds the Linux platform, runs the door for one
// caller, gives the terminal back and returns the exit status to the board.
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "cli/help.h"
#include "cli/nodes.h"
#include "door/door.h"
#include "monitor/host.h"
#include "platform/linux_clock.h"
#include "platform/linux_console.h"
#include "platform/linux_files.h"
#include "platform/linux_line.h"
#include "platform/linux_waiter.h"

namespace {
volatile int hangup_flag = 0;
volatile int terminate_flag = 0;

using vormica::Console;

// The one choice of the sysop's console. The rule: a terminal that carries the caller is never
// the sysop's console, whatever the drop file says. Once the caller's line is standard I/O, or
// a descriptor or device that is the same as it (DOOR.DEF's STDIO, a DOOR32.SYS handle of 0 or
// of the board's pseudo-terminal, comm type 0 included), the console is headless: nothing of
// the sysop's is drawn on that terminal, and no byte from it is read as a sysop key, so the
// caller's bytes never reach F8, F9 or F10. Otherwise the console is curses on standard I/O
// when that is a terminal, and headless when it is not.
std::unique_ptr<Console> choose_console(const vormica::LinuxSerial& serial) {
  if (serial.stdio_used()) return std::make_unique<vormica::HeadlessConsole>();
  return vormica::make_console();
}

// The sysop's console, made when the door first uses it: by then the door knows whether
// standard I/O is the caller's line, and it is chosen again (given back, headless) when the
// caller's line turns out to be standard I/O after all. Nothing is drawn on a terminal before
// the door first shows something.
class DeferredConsole : public Console {
 public:
  explicit DeferredConsole(const vormica::LinuxSerial& serial) : serial_(serial) {}

  void draw(const vormica::ScreenModel& screen) override { real().draw(screen); }
  bool headless() const override { return real().headless(); }
  void startup_message(std::string_view text) override { real().startup_message(text); }
  int wait_fd() const override { return real().wait_fd(); }
  vormica::Key read_key() override { return real().read_key(); }

 private:
  Console& real() const {
    if (serial_.stdio_used() && real_ && !real_->headless()) real_.reset();  // gives it back
    if (!real_) real_ = choose_console(serial_);
    return *real_;
  }

  const vormica::LinuxSerial& serial_;
  mutable std::unique_ptr<Console> real_;
};
}  // namespace

int main(int argc, char** argv) {
  using namespace vormica;
  // The sysop's commands; a door's first argument is a node number or a switch.
  if (argc > 1 && cli::is_command(argv[1])) return cli::run_command(argc - 1, argv + 1);
  int info_status = 0;
  if (handle_info_option(argc, argv, &info_status)) return info_status;
  install_signal_handlers(&hangup_flag, &terminate_flag);
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  int status = kExitLoggedFailure;
  bool no_door_def = false;
  try {
    LinuxFileSystem files;
    LinuxSerial serial;
    LinuxClock clock;
    LinuxWaiter waiter;
    DeferredConsole console(serial);
    Platform p;
    p.files = &files;
    p.display = &console;
    p.keyboard = &console;
    p.lines = &serial;
    p.uart = &serial;
    p.clock = &clock;
    p.waiter = &waiter;
    p.command_line = command_line;
    p.hangup_signal = &hangup_flag;
    p.terminate_signal = &terminate_flag;
    Door door(p);
    monitor::MonitorHost watchers(door);  // the sysop's monitors, over the console and waiter
    status = run_door(door);
    no_door_def = status == kExitStartFailure && door.read_step == 1001;
    door.term.line.reset();  // the line is closed (DTR stays up) before the terminal is given back
  } catch (const std::exception& e) {
    console_restore();
    std::fprintf(stderr, "vormica: %s\n", e.what());
    return kExitLoggedFailure;
  }
  console_restore();
  if (status != kExitNormal) console_print_kept_messages();
  if (no_door_def) print_help_hint(stderr);
#if defined(__SANITIZE_ADDRESS__)
  return status;  // sanitizer builds end the ordinary way, for the leak check at exit
#else
  // Everything the door opened is closed and given back by now (files, the line, the terminal,
  // the monitor's socket and directory). Ending here skips the static destructors and exit
  // handlers, which free nothing that matters and page in code the door has not run yet: about
  // 50 us between the caller's hang-up and the board seeing the exit.
  std::fflush(nullptr);
  _exit(status);
#endif
}
