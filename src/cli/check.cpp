// `vormica check`: the door's start-up as a run makes it, without the caller's line.
#include "cli/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/failure.h"
#include "base/numbers.h"
#include "base/text.h"
#include "cli/nodes.h"
#include "door/door.h"
#include "dropfiles/dropfiles.h"
#include "platform/linux_callers_store.h"
#include "platform/linux_clock.h"
#include "platform/linux_files.h"
#include "platform/linux_line.h"
#include "platform/linux_mounts.h"
#include "platform/linux_node_claims.h"
#include "platform/linux_setup_facts.h"
#include "platform/nodes.h"
#include "profiles/screens.h"
#include "terminal/terminal.h"

namespace vormica::cli {

// Adds one entry to `lines`. Entries stay in the order the steps report them, and run_check puts a
// newline after each. A fact has no bearing on the result.
void CheckReport::fact(const std::string& label, const std::string& text) {
  lines.push_back(label + ": " + text);
}
// Leaves `problems` alone, so a report full of warnings still ends in "a run would start" and exit
// status 0.
void CheckReport::warning(const std::string& text) { lines.push_back("warning: " + text); }
// The one kind of entry that is counted: run_check takes both its result line and its exit status
// from `problems`, so a step uses this only for what makes the check fail.
void CheckReport::problem(const std::string& text) {
  lines.push_back("problem: " + text);
  ++problems;
}

namespace {

// For values read from files or the command line: they pass through printable before they reach
// the sysop's terminal.
std::string q(const std::string& text) { return "\"" + printable(text) + "\""; }

// The number's text is trimmed so that exactly one space stands before the word. Only 1 is
// singular: 0 and 1.5 both take the "s", so an allowance of 1 reads "1 minute" and one of 0 "0
// minutes".
std::string plural(double n, const char* one) {
  std::string s = number_to_text(n);
  return trim(s) + " " + one + (n == 1 ? "" : "s");
}

// Prefers the failure's `plain` text and falls back on what() when that is empty.
std::string failure_text(const Failure& f) {
  if (!f.plain.empty()) return f.plain;
  return f.what();
}

// Permission bits as chmod takes them: "0600".
std::string mode_text(unsigned mode) {
  // Sixteen bytes hold any 32-bit value in octal (at most 11 digits and the end). %04o pads on the
  // left, so mode 0 reads "0000" and decimal 384 reads "0600".
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// Spaces around the word and its letter case do not matter, but it must be the whole value:
// "signin " counts, while "./SIGNIN" is taken as a drop file's path.
bool is_signin(const DoorConfig& c) {
  return equal_ignoring_case(trim(c.drop_file_path), "SIGNIN");
}

// ---- DOOR.DEF, the drop file and its reader ----

std::string reader_text(Reader r, const Door& d) {
  // /P=14 may be given whatever the drop file is, so the older layout is mentioned only when the
  // reader is the PCBOARD.SYS one.
  const ReaderEntry& e = reader_entry(r);
  bool older = r == Reader::kPcboardSys && d.cmd.pcboard14_layout;
  return std::string(e.name) + (older ? " in its older layout (/P=14)" : "") + ", " + e.chosen_as;
}

// The node as the run's start takes it: the command line's number checked, or for `auto` the
// range VORMICA_NODES sets and the lowest node free now, which the drop file's {node} then
// stands for (the run takes its node as it starts, so that is known only then).
void resolve_node(CheckContext& ctx, CheckReport& r) {
  // Fills the node fields of the context (node_bad, auto_max, auto_free, auto_lowest) that
  // step_start_up and step_node read later.
  Door& d = ctx.door;
  // node_bad keeps one mistake from being told twice: step_node then says nothing, and
  // step_start_up stops before a path that needs the node.
  if (!d.cmd.node_problem.empty()) {
    r.problem(d.cmd.node_problem + ": give the board's node number, or auto");
    ctx.node_bad = true;
    return;
  }
  // With a plain number, or none at all, there is nothing to look up.
  if (!d.cmd.auto_node) return;
  LinuxNodeClaims claims(ctx.nodes_setting);
  std::string problem;
  ctx.auto_max = claims.limit(problem);
  // A limit below 1 means the setting gives no usable range; limit() has then put the reason in
  // `problem`, which starts the message.
  if (ctx.auto_max < 1) {
    r.problem(problem + ": set VORMICA_NODES to the number of nodes, or leave it unset for " +
              std::to_string(kDefaultAutoNodes));
    ctx.node_bad = true;
    return;
  }
  // Later steps read auto_free three ways: below 0 the locks could not be read, 0 every node is
  // taken, above 0 so many are free.
  FreeNodes f = free_nodes(".", ctx.auto_max);
  ctx.auto_free = f.free;
  ctx.auto_lowest = f.lowest;
  // Puts the number where the path code looks for it. With no free node known the command keeps no
  // node, and step_start_up then says that the path is known only at run time.
  if (f.lowest > 0) set_node(d.cmd, f.lowest);
}

// Runs before the other steps, since it sets the flags they depend on: door_def once DOOR.DEF is
// read, signin and drop_file once the caller's data is there, bbsdev for the wording. An early
// return leaves drop_file false, and the steps about the caller, line, limits, color and screen
// then stay silent, while those about the directory still run.
void step_start_up(CheckContext& ctx, CheckReport& r) {
  Door& d = ctx.door;
  r.fact("working directory", ctx.dir);
  // Comes before the drop file's path is worked out, because {node} in that path needs the number
  // found here.
  resolve_node(ctx, r);
  const std::string def_path = ctx.dir + "/DOOR.DEF";
  d.read_step = ReadStep::kDoorDef;
  try {
    d.config = read_door_config(*d.p.files);
    d.door_def_read = true;
    ctx.door_def = true;
  } catch (const Failure& f) {
    // The two failures a sysop is likely to meet, no file and too few lines, get advice of their
    // own; any other is shown with the failure's own text. Each ends the step, since all that
    // follows needs the configuration.
    if (f.code == kFileNotFound)
      r.problem("there is no DOOR.DEF in " + ctx.dir +
                ": make it there (seven lines; 'vormica --help' lists them), or give the door's "
                "directory with -C");
    else if (f.code == kInputPastEnd)
      r.problem("DOOR.DEF ends before its seventh value: give it all seven lines");
    else
      r.problem("DOOR.DEF cannot be read (" + failure_text(f) +
                "): let the door's user read it, a plain file");
    return;
  }
  r.fact("DOOR.DEF",
         "read: sysop " + q(d.config.sysop_first_name + " " + d.config.sysop_last_name) +
             ", value 3 " + q(d.config.drop_file_path) + ", value 4 " + q(d.config.com_port));
  // A drop file given with /D= wins over SIGNIN: the check then goes on to read that file as for a
  // board.
  if (is_signin(d.config) && !d.cmd.drop_file_given) {
    ctx.signin = true;
    // True although no file exists: the flag says that the caller's data is ready, so the steps on
    // line, limits and screen run for a sign-in too. Steps that need what a real drop file gives
    // test `signin` as well.
    ctx.drop_file = true;
    // What the run takes in place of a drop file, so that the plan is the run's.
    read_drop_file(d);
    r.fact("drop file", "none: DOOR.DEF value 3 is SIGNIN, so the door asks the caller to sign in");
    return;
  }
  // Looked for in DOOR.DEF's value only, not in a /D= path, and in any letter case: {node} and
  // {Node} both count.
  const bool node_in_path =
      !d.cmd.drop_file_given &&
      upper_ascii(d.config.drop_file_path).find("{NODE}") != std::string::npos;
  if (node_in_path && ctx.node_bad) return;  // the node's problem is said already
  // Auto found no number to put in the path. That is a fact and not a problem: the file cannot be
  // looked for now, but a node may be free when the run starts.
  if (node_in_path && d.cmd.auto_node && d.cmd.node_given == 0) {
    r.fact("drop file",
           q(d.config.drop_file_path) +
               " (from DOOR.DEF value 3): {node} is the node auto "
               "takes as the run starts, " +
               (ctx.auto_free == 0 ? "and every node is taken now"
                                   : "which cannot be known here (the node locks cannot be read)") +
               ", so the path is known only at run time");
    return;
  }
  // `where` may carry a problem of its own; it is held back and told only if the read below fails.
  DropFilePath where = drop_file_path_for_run(d.config, d.cmd);
  std::string from =
      d.cmd.drop_file_given ? "from /D= on the command line" : "from DOOR.DEF value 3";
  // With auto and node 3 the lowest free, the text reads "{node} as 3, the lowest node free now",
  // with a reminder that the run may get another.
  if (node_in_path && d.cmd.node_given != 0)
    from +=
        ", {node} as " + trim(d.cmd.node_id) +
        (d.cmd.auto_node ? ", the lowest node free now: auto takes the run's node as it starts, "
                           "so the path is known only then"
                         : "");
  r.fact("drop file", q(where.path) + " (" + from + ")");
  // Chosen from the path and reported before the file is read, so the sysop sees which reader was
  // tried even when the read fails.
  Reader reader = choose_reader(where.path);
  ctx.bbsdev = reader == Reader::kBbsdevDrp;
  r.fact("reader", reader_text(reader, d));
  try {
    read_drop_file(d);
    ctx.drop_file = true;
  } catch (const Failure& f) {
    // A problem with the path itself is told before the failure's code is looked at: it is the
    // cause, and the code only its result. The advice tests for an empty path first, since back()
    // on an empty string is undefined; a path ending in "/" is a directory, and what remains is a
    // {node} without a number.
    if (!where.problem.empty()) {
      std::string fix = where.path.empty()         ? "give /D= the drop file's path"
                        : where.path.back() == '/' ? "name the drop file, not its directory"
                                                   : "put the node number first on the board's "
                                                     "command line, or take {node} out of DOOR.DEF "
                                                     "value 3";
      r.problem(where.problem + ": " + fix);
    } else if (f.code == kFileNotFound || f.code == kPathNotFound) {
      // Both codes mean that the file is missing, but kPathNotFound also brings the directory that
      // is not there, in what(). The advice names the place the path came from, /D= or DOOR.DEF.
      r.problem("the drop file " + q(where.path) + " is not there" +
                (f.code == kPathNotFound ? " (no directory " + q(f.what()) + ")" : "") +
                ": point " + (d.cmd.drop_file_given ? "/D=" : "DOOR.DEF value 3") +
                " at the file the board writes for the node (a board writes it only while a "
                "caller is on that node)");
    } else if (f.code == kInputPastEnd) {
      r.problem("the drop file " + q(where.path) +
                " ends before the lines its reader needs: check the board's drop-file type");
    } else {
      r.problem("the drop file " + q(where.path) + " cannot be read (" + failure_text(f) +
                "): let the door's user read it, a plain file");
    }
  }
}

// ---- The caller ----

void step_caller(CheckContext& ctx, CheckReport& r) {
  // At a sign-in the name is not known until the caller types it, so there is nothing to split or
  // to look up here.
  if (!ctx.drop_file || ctx.signin) return;
  Door& d = ctx.door;
  // The work is done on a copy, which is put back into the door only at the end. When plan_names
  // fails the door's caller stays as it was read, and the later steps still run on it.
  Caller c = d.caller;
  CallerNames names;
  try {
    names = plan_names(d);
  } catch (const Failure& f) {
    r.problem(failure_text(f) + " (as read: " + q(c.caller_name) +
              "): the board must write the caller's name in the drop file");
    return;
  }
  std::string note = names.sysop ? " (SYSOP: the sysop's name from DOOR.DEF)" : "";
  c.first_name = names.first;
  c.last_name = names.last;
  r.fact("caller", q(trim(d.caller.caller_name)) + " as read: first name " + q(c.first_name) +
                       ", last name " + q(c.last_name) + note);
  // Named after the last name alone, so callers who share a last name share the file.
  std::string profile = profile_file_name(c.last_name);
  std::string state = "not there yet";
  std::string shown = upper_ascii(profile);  // the name a new profile file is made with
  // An entry that differs only in letter case is the caller's file, and is then shown as the
  // directory spells it. Without one, the upper-case name stands.
  if (auto found = ctx.facts.find_ignoring_case(profile)) {
    EntryFacts st = ctx.facts.entry(*found, true);
    // One `if` governs both assignments, joined by the comma: `state` gets the size or "not a
    // plain file", and `shown` the name found in either case.
    if (st.exists)
      state = st.regular ? std::to_string(st.size) + " bytes" : "not a plain file", shown = *found;
  }
  r.fact("profile file", q(shown) + " (" + state + ")");
  if (!c.user_key.empty())
    r.fact("user key", q(c.user_key) +
                           " (BBSDEV.DRP line 5): written to the call log; the profile "
                           "file is the last name's");
  // `state` serves as the flag here: its text must stay the same as the one set above, or the
  // problem is never reported.
  if (state == "not a plain file")
    r.problem(profile + " is not a plain file: move it away, or the caller's saves fail");
  d.caller = c;
  ctx.caller = true;
}

// ---- The line ----

void step_line(CheckContext& ctx, CheckReport& r) {
  // Describes the line without opening it and sets ctx.local, which step_charset_and_size reads,
  // so it has to run before that step. It also runs for a sign-in, where drop_file is set too.
  if (!ctx.drop_file) return;
  Door& d = ctx.door;
  const Caller& c = d.caller;
  const std::string& port = d.config.com_port;
  // plan.line is the first choice. plan.fallback is what is taken when the board's descriptor
  // turns out not to be open, which cannot be told from here.
  const StartPlan plan = plan_start(d);
  const char* stdio_text = "standard I/O (DOOR.DEF value 4 STDIO)";
  ctx.local = plan.line == LinePlan::kLocal;
  // The board named the line in its drop file, so DOOR.DEF's port is not examined: each branch
  // below states what the drop file gave, and the step ends.
  if (plan.board_line) {
    const char* file = ctx.bbsdev ? "BBSDEV.DRP line 3" : "DOOR32.SYS line 2";
    std::string handle = "descriptor " + std::to_string(c.line_handle) + " (" + file + ")";
    // The cases without a descriptor come first, so that a BBSDEV.DRP with the word STDIO or LOCAL
    // is never described as "descriptor -1".
    if (ctx.bbsdev && c.line_handle < 0 && plan.line == LinePlan::kBoardLine) {
      r.fact("line", "standard I/O (BBSDEV.DRP line 2 STDIO): the board's pseudo-terminal or pipe");
    } else if (ctx.bbsdev && c.line_handle < 0) {
      r.fact("line",
             plan.line == LinePlan::kStdio
                 ? stdio_text
                 : "none: a local session at the sysop's terminal (BBSDEV.DRP line 2 LOCAL)");
    } else if (plan.line == LinePlan::kBoardLine) {
      // Comm type 2 is telnet and any other is called serial. DOOR32.SYS's text shows the number
      // too ("comm type 2 (telnet)"), BBSDEV.DRP's only the kind of line.
      r.fact("line", handle + ", " +
                         (ctx.bbsdev ? (c.comm_type == 2 ? std::string("a socket (telnet)")
                                                         : "a serial line")
                                     : "comm type " + trim(number_to_text(c.comm_type)) +
                                           (c.comm_type == 2 ? " (telnet)" : " (serial)")) +
                         ": an inherited handle, only checkable at run time; standard I/O when "
                         "it is not open then");
    } else {
      // Whether the board left its descriptor open is known only at run time.
      ctx.local = false;
      // ctx.local is cleared even when the fallback is a local session: the descriptor may well be
      // open, so the character set and screen are reported as for a remote caller.
      r.fact("line", handle +
                         " when the board leaves it open (only checkable at run time), "
                         "else " +
                         (plan.fallback == LinePlan::kStdio
                              ? stdio_text
                              : "none: a local session at the sysop's terminal"));
    }
    return;
  }
  // No board line. Standard I/O and a local session need no device and end the step; any other
  // plan goes on to the COM port below.
  switch (plan.line) {
    case LinePlan::kStdio:
      r.fact("line", std::string(stdio_text) + ": the board's pseudo-terminal or pipe");
      return;
    case LinePlan::kLocal:
      r.fact("line", plan.local == LocalWhy::kCom0
                         ? "none: COM0, a local session at the sysop's terminal"
                         : "none: the drop file's speed is 0, a local session at the sysop's "
                           "terminal");
      return;
    default: break;
  }
  // An empty path means that the port's word is none the door knows. The device depends on the
  // VORMICA_COM1 and VORMICA_COM2 values that run_check put in line_env.
  std::string device = com_device_path(port, ctx.line_env);
  if (device.empty()) {
    r.problem("DOOR.DEF value 4 " + q(port) +
              " is none of COM1, COM2, COM0 and STDIO: set it to one");
    return;
  }
  r.fact("line", port + ", device " + device + " (" +
                     (d.config.port == PortKind::kCom1 ? "VORMICA_COM1" : "VORMICA_COM2") +
                     " or its default); not opened here");
  // Only the directory entry and the rights are looked at. The tests form a chain, each meaningful
  // only when the one before passed, so a device gives at most one problem.
  EntryFacts st = ctx.facts.entry(device, true);
  if (!st.exists)
    r.problem(device + " (" + port + ") is not there: set " +
              (d.config.port == PortKind::kCom1 ? "VORMICA_COM1" : "VORMICA_COM2") +
              " to the modem's device, or DOOR.DEF value 4 to the line the board gives");
  else if (!st.char_device)
    r.problem(device + " (" + port + ") is not a character device: name the modem's device");
  else if (!ctx.facts.can_read_and_write(device))
    r.problem(device + " (" + port + ") cannot be read and written by " +
              ctx.facts.user_text(ctx.facts.current_user()) +
              ": add the door's user to the device's group (often dialout)");
  // Compares the first word of the name, in upper case only. Without a space find() gives npos and
  // substr takes the whole name, so "SYSOP" and "SYSOP ONE" match and "SYSOPS" does not.
  if (trim(c.caller_name).substr(0, trim(c.caller_name).find(' ')) == "SYSOP")
    r.fact("local", "a caller logged on as SYSOP is local when there is no carrier on " + port +
                        " (read at run time)");
}

// ---- Speed, time and inactivity, color, node ----

void step_limits(CheckContext& ctx, CheckReport& r) {
  // Covers speed, time and inactivity. At a sign-in no drop file gives a speed, so that fact is
  // left out, while the two limits come from DOOR.DEF and are still reported.
  if (!ctx.drop_file) return;
  Door& d = ctx.door;
  if (!ctx.signin) {
    std::string speed = trim(d.caller.baud_rate);
    // /C replaces only a speed that is not 0, because 0 marks a local session: with /C=9600 a drop
    // file's 2400 is shown as 9600 (forced), but its 0 stays "0 (local)".
    if (d.cmd.speed_override != 0 && text_to_number(speed) != 0)
      speed = trim(number_to_text(d.cmd.speed_override)) + " (forced by /C)";
    r.fact("speed", text_to_number(speed) == 0 ? "0 (local)" : speed);
  }
  // The allowance is worked out into a SysopState of the check's own, used for nothing but the
  // text below.
  SysopState st;
  apply_board_minutes(d.config, st, d.caller);
  std::string from = "DOOR.DEF value 7: " + trim(number_to_text(d.config.max_door_minutes));
  // Added whenever the drop file gave a figure, 0 included; only a missing one is left out.
  if (d.caller.board_minutes_left)
    from += "; the board's minutes left: " + trim(number_to_text(*d.caller.board_minutes_left));
  // When the allowance is not enforced its number means nothing, so "none" is printed in its
  // place. The source in brackets is shown either way.
  r.fact("time allowance",
         (st.allowance_enforced ? plural(st.allowance_minutes, "minute") : "none") + " (" + from +
             ")");
  const std::optional<float>& idle = d.config.inactivity_minutes;
  r.fact("inactivity limit",
         idle ? plural(*idle, "minute") : "none (DOOR.DEF value 6 is 0 or no number)");
  // A warning and not a problem: the door starts without the limit.
  if (!idle)
    r.warning(
        "with no inactivity limit a door whose board misses a hang-up runs on: keep DOOR.DEF "
        "value 6 above 0");
}

void step_color(CheckContext& ctx, CheckReport& r) {
  // A sign-in caller's color is settled only once they are on the line, so there is no drop file
  // value to report.
  if (!ctx.drop_file || ctx.signin) return;
  const Caller& c = ctx.door.caller;
  std::string color = c.graphics_mode == ColorMode::kAnsi
                          ? "ANSI color"
                          : "plain text (the door first offers color)";
  // Only an eight_bit of 0 is reported as seven bits with parity; any other value reads "8 bits".
  r.fact("color", color + (c.eight_bit == 0 ? "; 7 bits, even parity" : "; 8 bits"));
}

// The character set and the screen size with what is known before the line opens, chosen by
// the run's own code; the line's window (telnet NAWS, a pseudo-terminal's size) is known only
// once it is open, and comes before LINES and COLUMNS and DOOR.SYS's screen length.
void step_charset_and_size(CheckContext& ctx, CheckReport& r) {
  // Needs ctx.local from step_line. The settings passed over are warned about before the local
  // session's early return, so a wrong word is told even where it has no effect.
  if (!ctx.drop_file) return;
  Door& d = ctx.door;
  const Caller& c = d.caller;
  // No line is open here: the plan has no window.
  const TerminalPlan t = plan_terminal(d, {});
  if (t.board_word_unknown)
    r.warning("BBSDEV.DRP names the character set " + q(c.charset_word) +
              ", which the door does not speak: passed over");
  // An empty word means that /E= was not given, which is no mistake; only a word that was given
  // and names no known set is warned about.
  if (!d.cmd.charset_word.empty() && !charset_named(d.cmd.charset_word))
    r.warning("/E=" + printable(d.cmd.charset_word) +
              " is not a character set the door speaks (utf-8, cp437, us-ascii): passed over");
  std::string emulation = c.graphics_mode == ColorMode::kAnsi ? "ANSI (the drop file's)"
                          : ctx.signin
                              ? "ANSI once the caller takes the color offer, else plain text"
                              : "ANSI once the caller takes the color offer, else plain text "
                                "(the drop file gives no ANSI)";
  if (ctx.local) {
    // A local session's screen is the console's: nothing is chosen for it.
    r.fact("character set", "CP437: a local session is the sysop's console");
    r.fact("screen", "24 rows by 80 columns: a local session is the sysop's console");
    r.fact("emulation", emulation);
    return;
  }
  // The command line and the default get wording of their own here; other origins use origin_text.
  std::string from = t.charset_from == Origin::kCommandLine ? "/E= on the command line"
                     : t.charset_from == Origin::kDefault
                         ? "the default: neither BBSDEV.DRP nor /E= names one it speaks"
                         : origin_text(t.charset_from);
  r.fact("character set", std::string(charset_name(t.charset)) + " (" + from + ")");
  std::string size = std::to_string(t.rows) + " rows by " + std::to_string(t.cols) + " columns (";
  // This branch closes the bracket opened above. In the other one the closing bracket is the first
  // character of the note on the line's window, so the two must be changed together.
  if (t.size_from == Origin::kBbsdevDrp) {
    size += "BBSDEV.DRP)";
  } else {
    size += t.size_from == Origin::kDefault ? "the default" : origin_text(t.size_from);
    // LINES and COLUMNS come from the environment of whoever runs the check, and the door may be
    // started with others.
    size += t.size_from == Origin::kLinesAndColumns ? " as this check sees them" : "";
    size +=
        "); at run time the line's window comes first where it has one (telnet NAWS when the "
        "door speaks telnet, a pseudo-terminal's size), known only then";
  }
  r.fact("screen", size);
  // kNone means that the drop file gave no screen size, so none can have been passed over.
  // Otherwise the plan's origin is compared with the drop file's: when they differ, the drop
  // file's size was not the one used.
  if (c.screen_from != Origin::kNone && t.size_from != c.screen_from)
    r.warning(
        c.screen_from == Origin::kDoorSys
            ? "DOOR.SYS's screen length " + std::to_string(c.screen_rows) +
                  " is out of range (10 to 200 rows): passed over"
            : std::string(origin_text(c.screen_from)) + "'s screen " +
                  std::to_string(c.screen_rows) + " rows by " + std::to_string(c.screen_cols) +
                  " columns is out of range (10 to 200 rows, 40 to 200 columns): passed over");
  r.fact("emulation", emulation);
}

void step_node(CheckContext& ctx, CheckReport& r) {
  // Without DOOR.DEF the run gets no further, and a bad node has been reported by resolve_node
  // already.
  if (!ctx.door_def || ctx.node_bad) return;
  const Door& d = ctx.door;
  if (d.cmd.auto_node) {
    const char* from = ctx.nodes_set ? "VORMICA_NODES" : "VORMICA_NODES not set";
    // Below 0 must be told apart from 0: one says that the locks could not be read, the other that
    // they were read and no node is free.
    std::string now = ctx.auto_free < 0 ? "how many are free cannot be read here (/proc/locks)"
                      : ctx.auto_free == 0
                          ? "every one is taken now"
                          : std::to_string(ctx.auto_free) + " free now, the lowest " +
                                std::to_string(ctx.auto_lowest);
    r.fact("node", "auto: the lowest free node from 1 to " + std::to_string(ctx.auto_max) + " (" +
                       from + ") as the run starts; " + now);
    // Only a warning, since a node may come free before the next caller arrives.
    if (ctx.auto_free == 0)
      r.warning("every node from 1 to " + std::to_string(ctx.auto_max) +
                " is taken: a caller now is told all lines are busy (exit status 3); raise "
                "VORMICA_NODES for more callers at once");
    return;
  }
  // The command line is parsed afresh to learn which node it gives by itself. If the door's node
  // now differs, the drop file's reader put it there, and ctx.bbsdev says which file that was.
  std::string from = d.cmd.node_given != 0 ? "from the command line"
                     : d.cmd.node_id != read_command_line(d.p.command_line).node_id
                         ? (ctx.bbsdev ? "from BBSDEV.DRP line 18" : "from DOOR32.SYS line 11")
                         : "no node number on the command line";
  r.fact("node", trim(d.cmd.node_id) + " (" + from + ")");
}

// ---- Sign-in ----

void step_signin(CheckContext& ctx, CheckReport& r) {
  // Looks only at the callers file in the first format. Its tests are separate, so one file can
  // bring several problems at once.
  if (!ctx.signin) return;
  SetupFacts& sys = ctx.facts;
  EntryFacts st = sys.entry(kFirstFormatFile, false);
  if (!st.exists) return;  // step_callers_data says what there is
  const std::string mode = mode_text(st.mode);
  r.fact("callers file",
         std::string(kFirstFormatFile) + ", mode " + mode + ", owner " + sys.user_text(st.owner));
  if (!st.regular)
    r.problem(std::string(kFirstFormatFile) + " is not a plain file: put the callers file there");
  // Any right for the group or others counts, not only reading: mode 0640 leaves 040 after the
  // mask and is a problem, 0600 leaves 0. The file's lines hold the callers' password hashes.
  if ((st.mode & 077) != 0)
    r.problem(std::string(kFirstFormatFile) + " can be read by others (mode " + mode +
              "): chmod 600 " + kFirstFormatFile);
  // Compared with the user running the check, so the answer is of use only when that is the door's
  // user.
  if (st.owner != sys.current_user())
    r.problem(std::string(kFirstFormatFile) + " belongs to " + sys.user_text(st.owner) +
              ", not to " + sys.user_text(sys.current_user()) + ": chown it to the door's user");
}

// ---- The front end ----

// Who carries the caller to the door, as this environment says: SSH (an SSH server sets
// SSH_CONNECTION), telnet (VORMICA_TELNET=1; a web bridge is telnet from a loopback
// address), or a board (a drop file). Passwords typed at the sign-in over telnet cross the
// network in clear: fine on loopback behind the web bridge's TLS proxy, not from outside.
void step_front_end(CheckContext& ctx, CheckReport& r) {
  // Goes from one front end to the next and ends at the first that fits: board, SSH, plain
  // standard I/O, then telnet by where it comes from. Only the last case, telnet from neither
  // loopback nor a local network, brings a warning.
  if (!ctx.door_def) return;
  if (!ctx.signin) {
    r.fact("front end", "a board (it starts the door with its drop file)");
    return;
  }
  // Tested before VORMICA_TELNET: where both are set, the caller is reported as coming over SSH.
  if (!ctx.ssh_connection.empty()) {
    r.fact("front end", "SSH (the sign-in's passwords travel encrypted)");
    return;
  }
  if (ctx.telnet != "1") {
    r.fact("front end", "standard I/O (a terminal, or a pseudo-terminal behind a bridge)");
    return;
  }
  std::string peer = ctx.telnet_peer;
  // An IPv4 peer on an IPv6 socket is written with this seven-character prefix. Without it the
  // tests below see the plain dotted form.
  if (peer.starts_with("::ffff:")) peer = peer.substr(7);
  bool loopback = peer.starts_with("127.") || peer == "::1";
  if (loopback) {
    r.fact("front end", "a web bridge or telnet from " + peer + " (loopback)");
    return;
  }
  // The private ranges (RFC 1918, unique local and link-local IPv6): a local network's.
  int second = 0;
  // Skips the four characters "172." and reads up to the next dot: a second part of 20 lies in the
  // private range 16 to 31, one of 32 does not. For other peers `second` stays 0, outside the
  // range.
  if (peer.starts_with("172.")) second = std::atoi(peer.c_str() + 4);
  bool local_network = peer.starts_with("10.") || peer.starts_with("192.168.") ||
                       (second >= 16 && second <= 31) || peer.starts_with("fc") ||
                       peer.starts_with("fd") || peer.starts_with("fe80:");
  if (local_network) {
    r.fact("front end", "telnet from " + peer + " (a local network)");
    return;
  }
  // An unknown peer matches none of the prefixes above and ends here too, so it gets the warning,
  // worded for any address.
  r.fact("front end", "telnet" + (peer.empty() ? std::string() : " from " + peer));
  r.warning(
      "the sign-in takes passwords over telnet, in clear" +
      (peer.empty() ? std::string(", from any address that reaches the port") : " from " + peer) +
      ": serve callers from outside over SSH (vormica ssh-config) or the web page "
      "behind TLS");
}

// Which form the callers' data is in: the store (a directory, one file per caller), the first
// format (vormica.callers) waiting for the next door to take it over, both, or none yet; and
// what a take-over set aside or will.
void step_callers_data(CheckContext& ctx, CheckReport& r) {
  // Reports on the store and the first-format file together, since both can be there at once until
  // a take-over is done.
  SetupFacts& sys = ctx.facts;
  const std::string store = kCallersStoreDir;
  EntryFacts dir = sys.entry(store, false), first = sys.entry(kFirstFormatFile, false);
  // A door behind a board that never had a sign-in has no callers' data, and "none yet" would only
  // puzzle its sysop. If data is there, it is looked at even without SIGNIN.
  if (!ctx.signin && !dir.exists && !first.exists) return;
  const std::string waiting = std::string(kFirstFormatFile) +
                              " in the first format, which the next door (or vormica callers) "
                              "takes over into " +
                              store;
  if (dir.exists && first.exists) r.fact("callers data", store + ", and " + waiting);
  else if (dir.exists)
    r.fact("callers data", store + " (one file per caller), mode " + mode_text(dir.mode) +
                               ", owner " + sys.user_text(dir.owner));
  else if (first.exists) r.fact("callers data", waiting);
  else
    r.fact("callers data", "none yet (the first caller to sign in makes " + store + ", mode 0700)");
  // A chain, so the store gets at most one problem. The mask 022 looks at writing by the group and
  // others: mode 0775 leaves 020 and is reported, 0755 leaves 0.
  if (dir.exists && !dir.directory)
    r.problem(store + " is not a directory: move it away, and the door makes its own");
  else if (dir.exists && dir.owner != sys.current_user())
    r.problem(store + " belongs to " + sys.user_text(dir.owner) + ", not to " +
              sys.user_text(sys.current_user()) + ": chown -R it to the door's user");
  else if (dir.exists && (dir.mode & 022) != 0)
    r.problem(store + " can be written by others (mode " + mode_text(dir.mode) + "): chmod 700 " +
              store);
  // These copies are set aside as part of the take-over, so they matter only while the
  // first-format file is still there.
  for (const char* suffix : {".NEW", ".TMP"}) {
    const std::string copy = std::string(kFirstFormatFile) + suffix;
    if (first.exists && sys.entry(copy, false).exists)
      r.warning(copy +
                " (an unfinished change by an older door) will be set aside, not applied, "
                "when " +
                kFirstFormatFile + " is taken over");
  }
  std::vector<std::string> aside;
  for (std::string base :
       {std::string(kTakenOverFile), std::string(kFirstFormatFile) + ".NEW.set-aside",
        std::string(kFirstFormatFile) + ".TMP.set-aside"})
    for (int n = 1; n < 10; ++n) {
      // The first copy has no number and later ones run from .2 to .9. All nine names are tried
      // for each base, so a gap left by a removed copy does not hide those after it.
      std::string name = n == 1 ? base : base + "." + std::to_string(n);
      if (sys.entry(name, false).exists) aside.push_back(name);
    }
  if (!aside.empty()) {
    std::string list;
    for (const std::string& a : aside) list += (list.empty() ? "" : ", ") + a;
    r.fact("set aside", list + " (kept for the sysop; no door reads them)");
  }
}

// ---- The working directory ----

// Creates, locks, writes and renames a file of the check's own, then removes it.
void step_directory(CheckContext& ctx, CheckReport& r) {
  // Tries the rights in practice instead of working them out from the mode bits. It has to run
  // before step_monitor_dir, which reads ctx.writable.
  SetupFacts& sys = ctx.facts;
  std::string who = sys.user_text(sys.current_user());
  r.fact("user", who);
  // Root passes permission checks that would stop another user, so a good result here says little
  // about the door's own user.
  if (sys.current_user() == 0)
    r.warning(
        "checked as root: run it as the door's user (runuser -u USER -- vormica check ...) to "
        "check that user's rights");
  // A value means failure: `step` is the verb that goes into the sentence and `why` the reason.
  // ctx.writable then stays unset.
  if (std::optional<ProbeFailure> failed = sys.probe_directory()) {
    r.problem(who + " cannot " + failed->step + " files in " + ctx.dir + " (" + failed->why +
              "): give the door's user write access to it (the profile files, ERRORS.DOR and "
              "vormica.log are written there)");
    return;
  }
  ctx.writable = true;
  r.fact("directory", who + " can create, lock, write and rename files here");
}

void step_space(CheckContext& ctx, CheckReport& r) {
  std::optional<double> free = ctx.facts.free_bytes();
  // When the free space cannot be learned nothing is said, and the result is not affected.
  if (!free) return;
  double bytes = *free;
  char text[64];
  // Half a GiB is shown as "512.0 MiB" and one and a half as "1.5 GiB".
  if (bytes >= 1024.0 * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024 * 1024));
  else std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
  r.fact("free space", text);
  // Tests the bytes and not the rounded text: 1,048,000 bytes are shown as "1.0 MiB" and are still
  // a problem.
  if (bytes < 1024.0 * 1024)
    r.problem(
        "less than 1 MiB is free on the directory's disk: make room, or saves fail (code 61)");
}

// The mount that holds `dir` (an absolute, resolved path): the longest mount point above it.
// File systems other machines may share that the door was not tried on: their locks may not
// reach every machine.
bool untried_network_type(const std::string& t) {
  // Exact type names as the mount table gives them. NFS and GlusterFS are not listed, because
  // describe_file_system brings its own warnings for them.
  for (const char* n : {"cifs", "smb3", "ceph", "fuse.sshfs", "9p"})
    if (t == n) return true;
  return false;
}

void step_file_system(CheckContext& ctx, CheckReport& r) {
  const DirectoryFileSystem fs = describe_file_system(ctx.dir);
  // An empty type means that the mount could not be told; the context's file system fields are
  // then left as they were.
  if (fs.type.empty()) return;
  ctx.fs_type = fs.type;
  ctx.mount_point = fs.mount_point;
  ctx.mount_options = fs.options;
  r.fact("file system", fs.type + ", mounted on " + fs.mount_point +
                            (fs.shared ? " (shared: other machines may run doors here)" : ""));
  // GlusterFS and NFS: what the README's section on several machines requires, where missing.
  for (const std::string& w : fs.warnings) r.warning(w);
  if (untried_network_type(fs.type))
    r.warning(
        "a network file system the door was not tried on: every machine's doors must "
        "share its locks (see the README's section on several machines)");
}

void step_monitor_dir(CheckContext& ctx, CheckReport& r) {
  // Each fault found here is a problem with auto and a warning without it: auto cannot start
  // without its claim, while a door with a given node only loses its monitor.
  SetupFacts& sys = ctx.facts;
  // With `auto` the run claims its node in .vormica/: where it cannot, the run does not start.
  const bool claims = ctx.door.cmd.auto_node;
  EntryFacts st = sys.entry(".vormica", false);
  // A missing directory is normal before the first run, and matters only when step_directory found
  // that files cannot be made here.
  if (!st.exists) {
    r.fact("monitor directory", ".vormica/ not there yet: the first door makes it (mode 0700)");
    if (!ctx.writable) {
      if (claims)
        r.problem(
            "the door cannot make .vormica/ here, where auto claims its node: a run with auto "
            "would not start; make the directory writable by the door's user, or give the node "
            "number");
      else
        r.warning(
            "the door cannot make .vormica/ here: it runs without 'vormica who' and 'vormica "
            "monitor'");
    }
    return;
  }
  if (!st.directory) {
    if (claims)
      r.problem(
          ".vormica is not a directory (the door does not follow a link), and auto claims its "
          "node there: a run with auto would not start; remove it");
    else
      r.warning(
          ".vormica is not a directory (the door does not follow a link): the door runs "
          "without a monitor socket; remove it");
    return;
  }
  const std::string mode = mode_text(st.mode);
  r.fact("monitor directory",
         std::string(".vormica/, mode ") + mode + ", owner " + sys.user_text(st.owner));
  if (st.owner != sys.current_user()) {
    if (claims)
      r.problem(".vormica/ belongs to " + sys.user_text(st.owner) +
                ", and auto claims its node there: a run with auto by this user would not "
                "start; remove it or run the doors as its owner");
    else
      r.warning(".vormica/ belongs to " + sys.user_text(st.owner) +
                ": a door run by another user has no monitor socket; remove it or run the doors "
                "as its owner");
  }
}

// Every forged or stale stored rewrite needs a directory others may write in: said, with the
// stored rewrites no door will apply and those doors set aside.
void step_shared(CheckContext& ctx, CheckReport& r) {
  // The same mask as for the callers' store: 0755 leaves 0 and passes, 0775 leaves 020 and is
  // warned about.
  EntryFacts st = ctx.facts.entry(".", true);
  if (st.exists && (st.mode & 022) != 0)
    r.warning("other users can write in " + ctx.dir + " (mode " + mode_text(st.mode) +
              "): they can plant or remove files beside the door's; give it to the door's user "
              "alone (chmod 755, or 750 with the board's group)");
  // The findings are read through a descriptor of the directory, opened here and closed below. If
  // it cannot be opened, the step ends without a word.
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (const std::string& line : stored_rewrite_findings(dir)) r.warning(printable(line));
  close(dir);
}

// The order matters: step_start_up sets the flags the others test, step_line sets `local` for
// step_charset_and_size, and step_directory sets `writable` for step_monitor_dir. It is also the
// order of the printed report.
constexpr CheckStep kSteps[] = {
    step_start_up,         step_caller, step_line,        step_limits,      step_color,
    step_charset_and_size, step_node,   step_signin,      step_front_end,   step_callers_data,
    step_directory,        step_space,  step_file_system, step_monitor_dir, step_shared,
};

// A line opener that opens nothing: the check never touches the caller's line.
class NoLines : public LineOpener {
 public:
  // Throws on each call, so code shared with the run that did try to open a line would get a
  // failure and no device would be touched.
  std::unique_ptr<Line> open(std::string_view, const LineSettings&) override {
    throw Failure(kDeviceUnavailable, "the check opens no line");
  }
};

}  // namespace

// The array lives as long as the program, so the span stays valid for whoever holds it.
std::span<const CheckStep> check_steps() { return kSteps; }

// Parses the arguments, enters the directory, builds a Door on the real files and clock but
// without a line, runs the steps and prints their report in one piece. The status is 0 when a run
// would start, 1 when it would not, and kExitUsage for an unknown option.
CommandResult run_check(int argc, char** argv) {
  // The environment is read here, once.
  auto env = [](const char* name) {
    // An unset variable becomes an empty string, as std::string cannot be built from a null
    // pointer.
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  // Kept as a pointer, apart from `env`, so that step_node can tell a variable that is not set
  // from one set to nothing.
  const char* nodes_env = std::getenv("VORMICA_NODES");
  std::string dir;
  int first = 1;
  // -C is taken only as the first argument and with a value after it. Anywhere else, or alone, it
  // reaches the loop below and is refused.
  if (argc > 2 && std::strcmp(argv[1], "-C") == 0) {
    dir = argv[2];
    first = 3;
  }
  std::string command_line;
  for (int i = first; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0 || std::strcmp(argv[i], "-C") == 0) {
      return {kExitUsage, std::string("vormica check: unknown option ") + argv[i] +
                              "; usage: vormica check [-C DIR] [NODE|auto] [/P=14] [/C[=SPEED]] "
                              "[/D=PATH] [/E=CHARSET]"};
    }
    // The words are joined by single spaces into the one string read_command_line takes: "2" and
    // "/P=14" become "2 /P=14".
    if (!command_line.empty()) command_line += ' ';
    command_line += argv[i];
  }
  if (!dir.empty()) {
    try {
      // Done before anything else is looked at, since the steps use names relative to the working
      // directory, such as "." and ".vormica".
      enter_directory(dir);
    } catch (const Failure& f) {
      std::printf(
          "problem: the directory %s cannot be entered (%s): give -C the door's working "
          "directory\nresult: a run would not start\n",
          printable(dir).c_str(), f.what());
      // No report exists yet, so the problem and the result line have been printed directly, in
      // the report's own form.
      return {1, ""};
    }
  }
  // Asked for after the change of directory, so the steps name the directory really being checked.
  std::string here = working_directory();

  // The platform points at these objects, so they are declared before the door and outlive it. All
  // of the platform's fields are set before the door is made from it.
  LinuxFileSystem files;
  LinuxClock clock;
  NoLines lines;
  Platform p;
  p.files = &files;
  p.clock = &clock;
  p.lines = &lines;
  p.command_line = command_line;
  p.env_lines = env("LINES");
  p.env_columns = env("COLUMNS");
  p.env_locale = ssh_client_locale(env);
  Door door(p);
  door.cmd = read_command_line(command_line);
  LinuxSetupFacts facts;
  CheckContext ctx(door, facts, here);
  ctx.nodes_set = nodes_env != nullptr;
  ctx.nodes_setting = nodes_env ? nodes_env : "";
  ctx.line_env = {env("VORMICA_COM1"), env("VORMICA_COM2"), false};
  ctx.ssh_connection = env("SSH_CONNECTION");
  ctx.telnet = env("VORMICA_TELNET");
  ctx.telnet_peer = env("SOCAT_PEERADDR");
  // REMOTE_ADDR is used only when the first variable is unset or empty; with neither,
  // step_front_end treats the peer as unknown.
  if (ctx.telnet_peer.empty()) ctx.telnet_peer = env("REMOTE_ADDR");
  // A VORMICA_* setting the door cannot use stops every run at its start.
  std::string settings_problem;
  door.settings = read_settings(env, settings_problem);
  CheckReport report;
  // Heads the report, and the steps run all the same, so the sysop sees everything to be put right
  // in one go.
  if (!settings_problem.empty()) report.problem(settings_problem);
  // A step that returns early ends only itself; the next ones run and decide from the context's
  // flags what they can still say.
  for (CheckStep step : check_steps()) step(ctx, report);
  std::string out;
  for (const std::string& l : report.lines) out += l + "\n";
  // Warnings play no part here. One problem gives "1 problem above", two give "2 problems above".
  out += report.problems == 0
             ? "result: a run would start\n"
             : "result: a run would not start: " + std::to_string(report.problems) + " problem" +
                   (report.problems == 1 ? "" : "s") + " above\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  // The message is empty because the report is printed already; only the status is left to hand
  // back.
  return {report.problems == 0 ? 0 : 1, ""};
}

}  // namespace vormica::cli
