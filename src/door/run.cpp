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
  // Waits inside file work (a profile file's lock) hear the signals and the carrier.
  d.p.files->set_wait_check([&d] { check_signals(d.term); });
  ScopeGuard uninstall([&] {
    d.term.hooks = nullptr;
    d.p.files->set_wait_check({});
  });
  try {
    try {
      take_node(d);
      d.read_step = 1001;
      d.config = read_door_config(*d.p.files);
      set_uart_addresses(d.term, d.config);
      // With every node taken, a drop file that needs the node cannot be found: the sysop
      // alone is told.
      if (d.nodes_busy && !drop_file_path_for_run(d.config, d.cmd).problem.empty())
        nodes_busy_exit(d);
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
