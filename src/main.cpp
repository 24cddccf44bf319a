// vormica: the door's program entry. Builds the Linux platform, runs the door for one
// caller, gives the terminal back and returns the exit status to the board.
#include <cstdio>
#include <string>

#include "platform/linux_clock.h"
#include "platform/linux_console.h"
#include "platform/linux_files.h"
#include "platform/linux_line.h"
#include "platform/linux_waiter.h"
#include "session/startup.h"

namespace {
volatile int hangup_flag = 0;
volatile int terminate_flag = 0;
}  // namespace

int main(int argc, char** argv) {
  using namespace vormica;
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
    std::unique_ptr<Console> console = make_console();
    Platform p;
    p.files = &files;
    p.display = console.get();
    p.keyboard = console.get();
    p.lines = &serial;
    p.uart = &serial;
    p.clock = &clock;
    p.waiter = &waiter;
    p.command_line = command_line;
    p.hangup_signal = &hangup_flag;
    p.terminate_signal = &terminate_flag;
    Door door(p);
    status = run_door(door);
    door.line.reset();  // the line is closed (DTR stays up) before the terminal is given back
  } catch (const std::exception& e) {
    console_restore();
    std::fprintf(stderr, "vormica: %s\n", e.what());
    return kExitLoggedFailure;
  }
  console_restore();
  return status;
}
