// The door's run for one caller: start-up, the session, the application, and its end.
#include <new>

#include "base/failure.h"
#include "base/scope_guard.h"
#include "door/door.h"
#include "profiles/profiles.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {

int run_door(Door& d) {
  init_session(d.term);
  d.cmd = read_command_line(d.p.command_line);
  SysopControls controls(d);
  d.term.hooks = &controls;
  // A wait for a profile file's lock is one of the door's waits: it hears the signals and the
  // carrier, and the monitors and `who` are answered meanwhile.
  d.p.files->set_lock_wait([&d](int fd, int timeout_ms) {
    check_signals(d.term);
    if (d.p.waiter) d.p.waiter->wait(fd, -1, timeout_ms);
    check_signals(d.term);
  });
  ScopeGuard uninstall([&] {
    d.term.hooks = nullptr;
    d.p.files->set_lock_wait({});
  });
  try {
    try {
      d.read_step = 1001;
      d.config = read_door_config(*d.p.files);
      set_uart_addresses(d.term, d.config);
      read_drop_file(d);
      open_session(d);
      show_splash(d);
      main_menu(d);
    } catch (const std::bad_alloc&) {
      throw Failure(kOutOfMemory, "out of memory");
    }
  } catch (const DoorEnd& e) {
    return e.status;
  } catch (const Failure& f) {
    return error_trap(d, f);
  }
  return kExitNormal;
}

}  // namespace vormica
