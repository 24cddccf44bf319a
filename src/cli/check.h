// `vormica check`: a dry run of the door's start-up. It reads DOOR.DEF and the drop file with
// the code a run uses, never opens the caller's line and changes no file of the door's, and
// prints one line per decision a run would make, each problem a line saying what to change.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/help.h"
#include "platform/linux_line.h"
#include "platform/setup_facts.h"
#include "record/record.h"

namespace vormica::cli {

// The report: lines in the order the steps add them.
struct CheckReport {
  std::vector<std::string> lines;
  int problems = 0;
  // "label: text": what a run would do.
  void fact(const std::string& label, const std::string& text);
  // "warning: text": the run would start, but something is worth changing.
  void warning(const std::string& text);
  // "problem: text": the run would not start, or not work, until this is changed.
  void problem(const std::string& text);
};

// What the steps share: the run's record as start-up left it, and what earlier steps found.
struct CheckContext {
  CheckContext(Door& d, SetupFacts& f, std::string directory)
      : door(d), facts(f), dir(std::move(directory)) {}
  Door& door;
  SetupFacts& facts;       // what the system says of files, the user and the directory
  std::string dir;         // the working directory, absolute
  bool door_def = false;   // DOOR.DEF was read
  bool drop_file = false;  // the drop file was read (or the caller signs in and needs none)
  bool signin = false;     // DOOR.DEF value 3 is SIGNIN: the door asks the caller to sign in
  bool caller = false;     // the caller's name was split as a run splits it
  bool writable = false;   // the door's user can create, lock, write and rename files there
  bool bbsdev = false;     // the drop file is BBSDEV.DRP (its line and node are its own lines)
  bool local = false;      // the session is local: the sysop's console is the caller's screen
  bool node_bad = false;   // the command line's node, or VORMICA_NODES, stops a run at its start
  // `auto`: the highest node it claims from, and the nodes free now (free -1: not known).
  int auto_max = 0, auto_free = -1, auto_lowest = 0;
  // The file system the directory is on, from /proc/self/mountinfo: its type as the kernel
  // names it ("ext4", "fuse.glusterfs"), its mount point and its mount and super options.
  std::string fs_type, mount_point, mount_options;
  // The environment, read once as the command starts: VORMICA_NODES (set or not), the COM
  // ports' devices and the front end's variables.
  bool nodes_set = false;
  std::string nodes_setting;
  LineEnvironment line_env;
  // The front end's traces: SSH_CONNECTION, VORMICA_TELNET, and the telnet peer socat or an
  // inetd names (SOCAT_PEERADDR, else REMOTE_ADDR).
  std::string ssh_connection, telnet, telnet_peer;
};

// One step of the check: adds its lines (and problems) to the report. A step whose facts
// depend on an earlier one that failed adds nothing.
using CheckStep = void (*)(CheckContext& ctx, CheckReport& report);

// The steps in the order their lines appear. A new fact of the set-up is a new step here.
std::span<const CheckStep> check_steps();

// `vormica check [-C DIR] [the board's command line]`; argv[0] is "check". Exit status 0 when
// a run would start, 1 when it would not, 2 for a usage error (its line the result's message).
CommandResult run_check(int argc, char** argv);

}  // namespace vormica::cli
