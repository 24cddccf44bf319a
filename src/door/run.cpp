// The door's run for one caller: start-up, the session, the application, and its end.
#include <new>
#include <string>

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
  if (d.p.clock) {
    d.started_at = d.p.clock->now();
    d.started_monotonic = d.p.clock->monotonic_seconds();
  }
  int status = kExitNormal;
  try {
    try {
      take_node(d);
      read_start_up(d);
      open_session(d);
      show_splash(d);
      main_menu(d);
    } catch (const std::bad_alloc&) {
      throw Failure(kOutOfMemory, "out of memory");
    }
  } catch (const DoorEnd& e) {
    status = e.status;
    d.how = e.how;
  } catch (const Failure& f) {
    status = error_trap(d, f);
  }
  // Every start failure's log line says why; each end of start-up sets its own words, and
  // one that did not is still told apart from a call that ended.
  if (d.how == CallEnd::kStartFailure && d.end_reason.empty())
    d.end_reason = "The door could not start (status " + std::to_string(status) + ")";
  // The call has ended: a signal or hang-up no longer cuts the log's lock wait short.
  d.p.files->set_lock_wait({});
  write_call_log(d, status);
  return status;
}

}  // namespace vormica
