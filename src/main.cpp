// vormica: the door's program entry. Builds the Linux platform, runs the door for one
// caller, gives the terminal back and returns the exit status to the board.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/linux_clock.h"
#include "platform/linux_console.h"
#include "platform/linux_files.h"
#include "platform/linux_line.h"
#include "platform/linux_waiter.h"
#include "cli/nodes.h"
#include "door/door.h"
#include "monitor/host.h"

namespace {
volatile int hangup_flag = 0;
volatile int terminate_flag = 0;

using vormica::Console;

// The sysop's console, made when the door first uses it: by then the door knows whether
// standard I/O is the caller's line (a board's pseudo-terminal, which is not the sysop's
// terminal), and the console is headless if so. Nothing is drawn on a terminal before then.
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
    if (!real_) {
      if (serial_.stdio_used()) real_ = std::make_unique<vormica::HeadlessConsole>();
      else real_ = vormica::make_console();
    }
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
  install_signal_handlers(&hangup_flag, &terminate_flag);
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  int status = kExitLoggedFailure;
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
    door.term.line.reset();  // the line is closed (DTR stays up) before the terminal is given back
  } catch (const std::exception& e) {
    console_restore();
    std::fprintf(stderr, "vormica: %s\n", e.what());
    return kExitLoggedFailure;
  }
  console_restore();
  if (status != kExitNormal) console_print_kept_messages();
  return status;
}
