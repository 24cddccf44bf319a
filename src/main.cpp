// vormica: the door's program entry. Builds the Linux platform, runs the door for one
// caller, gives the terminal back and returns the exit status to the board.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/text.h"
#include "cli/help.h"
#include "cli/nodes.h"
#include "door/door.h"
#include "monitor/host.h"
#include "platform/linux_callers_store.h"
#include "platform/linux_clock.h"
#include "platform/linux_console.h"
#include "platform/linux_files.h"
#include "platform/linux_line.h"
#include "platform/linux_local_sockets.h"
#include "platform/linux_node_claims.h"
#include "platform/linux_peer.h"
#include "platform/linux_waiter.h"
#include "terminal/terminal.h"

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
//
// Until DOOR.DEF has been read the door cannot know where the caller is, so anything shown
// before then (a start-up failure) is headless too; so is everything under DOOR.DEF's STDIO or
// a DOOR32.SYS handle of standard I/O, from the first step, whether or not the line could be
// opened.
bool caller_may_be_on_stdio(const vormica::LinuxSerial& serial, const vormica::Door* door) {
  if (serial.stdio_used()) return true;
  if (!door || !door->door_def_read) return true;
  if (door->config.port == vormica::PortKind::kStdio) return true;
  return door->caller.comm_type >= 0 &&
         (door->caller.line_handle == 0 || door->caller.line_handle == 1);
}

// The sysop's console, made when the door first uses it: by then the door knows whether
// standard I/O is the caller's line, and it is chosen again (given back, headless) when the
// caller's line turns out to be standard I/O after all. Nothing is drawn on a terminal before
// the door first shows something.
class DeferredConsole : public Console {
 public:
  // `term`: TERM as the environment has it.
  DeferredConsole(const vormica::LinuxSerial& serial, std::string term)
      : serial_(serial), term_(std::move(term)) {}
  // The door whose DOOR.DEF and drop file say where the caller is.
  void follow(const vormica::Door& door) { door_ = &door; }
  // A terminal console was drawn during this run.
  bool had_terminal() const { return had_terminal_; }

  void draw(const vormica::ScreenModel& screen) override { real().draw(screen); }
  bool headless() const override { return real().headless(); }
  void startup_message(std::string_view text) override { real().startup_message(text); }
  int wait_fd() const override { return real().wait_fd(); }
  vormica::Key read_key() override { return real().read_key(); }

 private:
  Console& real() const {
    bool stdio = caller_may_be_on_stdio(serial_, door_);
    if (stdio && real_ && !real_->headless()) real_.reset();  // gives it back
    // Headless only for want of knowing: chosen again once the door knows.
    if (!stdio && real_ && provisional_) real_.reset();
    if (!real_) {
      std::string why;
      real_ =
          stdio ? std::make_unique<vormica::HeadlessConsole>() : vormica::make_console(term_, why);
      if (!why.empty()) {
        std::fprintf(stderr, "vormica: no sysop console: %s; the door goes on without it\n",
                     why.c_str());
        std::fflush(stderr);
      }
      provisional_ = stdio && !serial_.stdio_used() && !(door_ && door_->door_def_read);
      if (!real_->headless()) had_terminal_ = true;
    }
    return *real_;
  }

  const vormica::LinuxSerial& serial_;
  std::string term_;
  const vormica::Door* door_ = nullptr;
  mutable std::unique_ptr<Console> real_;
  mutable bool provisional_ = false;
  mutable bool had_terminal_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vormica;
  // The sysop's commands; a door's first argument is a node number or a switch.
  int info_status = 0;
  if (cli::run_if_command(argc, argv, &info_status)) return info_status;
  // No board passes an option that begins with "--": one the door does not know is a mistake.
  if (const char* bad = unknown_option(argc, argv, {}))
    return usage_error("vormica", std::string("unknown option ") + bad);
  if (handle_info_option(argc, argv, &info_status)) return info_status;
  install_signal_handlers(&hangup_flag, &terminate_flag);
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  int status = kExitLoggedFailure;
  bool no_door_def = false;
  std::string call_log_line;
  std::vector<std::string> store_notices;
  try {
    LinuxFileSystem files;
    // What the files say of a stored rewrite set aside goes to standard error where that is
    // neither the caller's line nor the console's screen.
    files.set_notice([](const std::string& text) {
      if (stderr_is_stdio()) return;
      std::fprintf(stderr, "vormica: %s\n", text.c_str());
      std::fflush(stderr);
    });
    LinuxClock clock;
    LinuxCallerStore callers;
    // What the callers' store tells the sysop (a take-over of the first format) goes to the
    // call log at once, rotated as the run's settings say, and to standard error at the end
    // when headless.
    Settings log_settings;
    callers.on_notice = [&](const std::string& text) {
      std::string line = iso_time(clock.now()) + " " + text;
      store_notices.push_back(line);
      try {
        files.append_rotating(kCallLogName, line + "\n", log_settings.log_bytes,
                              log_settings.logs_kept, true);
      } catch (...) {
      }
    };
    // The environment is read here, once; the platform is told what it says.
    auto env = [](const char* name) {
      const char* v = std::getenv(name);
      return std::string(v ? v : "");
    };
    LinuxSerial serial(
        {env("VORMICA_COM1"), env("VORMICA_COM2"), env("VORMICA_TELNET") == "1"},
        [](const std::string& text) { std::fprintf(stderr, "vormica: %s\n", text.c_str()); });
    LinuxWaiter waiter;
    LinuxNodeClaims nodes(env("VORMICA_NODES"));
    DeferredConsole console(serial, env("TERM"));
    Platform p;
    p.files = &files;
    p.callers = &callers;
    p.display = &console;
    p.keyboard = &console;
    p.lines = &serial;
    p.clock = &clock;
    p.waiter = &waiter;
    p.nodes = &nodes;
    p.command_line = command_line;
    p.env_lines = env("LINES");
    p.env_columns = env("COLUMNS");
    p.env_locale = ssh_client_locale(env);
    if (!env("SSH_CONNECTION").empty()) p.ssh_user_auth = env("SSH_USER_AUTH");
    p.hangup_signal = &hangup_flag;
    p.terminate_signal = &terminate_flag;
    Door door(p);
    // Where the caller's connection comes from, as the front end that accepted it says.
    door.caller.address = caller_address(env("SOCAT_PEERADDR"), env("SSH_CONNECTION"));
    std::string settings_problem;
    door.settings = read_settings(env, settings_problem);
    log_settings = door.settings;
    if (!settings_problem.empty()) {
      std::fprintf(stderr, "vormica: %s\n", settings_problem.c_str());
      return kExitStartFailure;
    }
    console.follow(door);
    // The sysop's monitors, over the console and waiter; the host's notices go to standard
    // error where that is not the caller's line or the console's screen.
    LinuxLocalSockets sockets;
    monitor::MonitorHost watchers(door, {door.p.display, door.p.keyboard, door.p.waiter}, sockets,
                                  clock, [](const std::string& text) {
                                    if (stderr_is_stdio()) return;
                                    std::fprintf(stderr, "vormica: %s\n", text.c_str());
                                    std::fflush(stderr);
                                  });
    door.p.display = &watchers;
    door.p.keyboard = &watchers;
    door.p.waiter = &watchers;
    // A wait for a caller's record (or for another door's take-over of the first format) is
    // one of the door's waits: it hears signals and the carrier, and serves the monitors.
    callers.lock_pause = [&door](int timeout_ms) {
      check_signals(door.term);
      if (door.p.waiter) door.p.waiter->wait(-1, -1, timeout_ms);
      check_signals(door.term);
    };
    status = run_door(door);
    no_door_def = status == kExitStartFailure && door.read_step == ReadStep::kDoorDef;
    door.term.line.reset();  // the line is closed (DTR stays up) before the terminal is given back
    // Headless, the call log's line also goes to standard error (a board's log, the journal).
    if (!console.had_terminal() && !door.call_log_line.empty()) call_log_line = door.call_log_line;
    if (console.had_terminal()) store_notices.clear();
  } catch (const std::exception& e) {
    console_restore();
    std::fprintf(stderr, "vormica: %s\n", e.what());
    return kExitLoggedFailure;
  }
  console_restore();
  if (status != kExitNormal) console_print_kept_messages();
  if (no_door_def) print_help_hint(stderr);
  if (!stderr_is_stdio())
    for (const std::string& n : store_notices) std::fprintf(stderr, "%s\n", n.c_str());
  if (!call_log_line.empty() && !stderr_is_stdio())
    std::fprintf(stderr, "%s\n", call_log_line.c_str());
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
