// The run's node: the command line's number checked, or a free one claimed for `auto`.
#include <string>

#include "base/failure.h"
#include "door/door.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

constexpr char kBusyLine[] = "All lines are busy. Please call back later.";
constexpr char kAddressBusyLine[] =
    "Too many calls from your address at once. Please call back later.";

// Tells a caller turned away their one line and closes the line. The door then stays a
// moment, so that a bridge that ends the connection as soon as the door exits (socat, seeing
// the exit status) has passed the line on first; a caller who hangs up ends the wait.
void tell_and_end(Terminal& t, const char* text) {
  constexpr int kPassedOnMs = 500;
  t.line_count = 0;
  t.output.start_ending();  // a line that takes no output is not waited for
  try {
    show_line(t, text);
    flush_output(t);
    if (t.line && !t.output.stalled()) pause_for(t, kPassedOnMs);
  } catch (const DoorEnd&) {
  } catch (const Failure&) {
    // A caller who has gone already is told nothing.
  }
  t.line.reset();
}

[[noreturn]] void node_start_failure(Door& d, const std::string& why) {
  d.end_reason = why;  // the call log's why=
  local_message(d.term, why);
  pause_before_end(d.term);
  start_failure_exit(d);
}

// Claims the caller's address a place among the nodes it may hold at once; false when it has
// none left. Exempt and unknown addresses, and a door that cannot claim, have no cap.
bool claim_address_place(Door& d) {
  const std::string& address = d.caller.address;
  int places = d.settings.nodes_per_address;
  if (d.address_place_claimed || places <= 0 || address.empty() || !d.p.nodes ||
      address_exempt(d.settings, address))
    return true;
  d.address_place_claimed = true;
  try {
    return d.p.nodes->claim_address(address, places);
  } catch (const Failure& f) {
    // No place can be claimed at all (no runtime directory): the call goes on without the cap.
    local_message(d.term, f.plain.empty() ? f.what() : f.plain);
    return true;
  }
}

}  // namespace

void take_node(Door& d) {
  if (!d.cmd.node_problem.empty()) node_start_failure(d, d.cmd.node_problem);
  // An address that holds every node it may takes no node more: it is told at the line's
  // opening, as when every node is taken.
  if (!claim_address_place(d)) {
    d.address_busy = true;
    return;
  }
  if (!d.cmd.auto_node) return;
  if (!d.p.nodes) node_start_failure(d, "This door cannot claim a node: give the node number");
  std::string problem;
  int max = d.p.nodes->limit(problem);
  if (max < 1) node_start_failure(d, problem);
  int node = 0;
  try {
    node = d.p.nodes->claim(max);
  } catch (const Failure& f) {
    node_start_failure(d, f.plain.empty() ? f.what() : f.plain);
  }
  if (node == 0) {
    d.nodes_busy = true;
    d.nodes_max = max;
    return;
  }
  set_node(d.cmd, node);
}

void hold_address_place(Door& d) {
  if (!d.address_busy && claim_address_place(d)) return;
  Terminal& t = d.term;
  local_message(t, d.caller.address + " holds " + std::to_string(d.settings.nodes_per_address) +
                       " nodes already: the caller is told to call back later");
  tell_and_end(t, kAddressBusyLine);
  throw DoorEnd{kExitNodesBusy, CallEnd::kAddressBusy};
}

void nodes_busy_exit(Door& d) {
  Terminal& t = d.term;
  // Said once the line is open, so a terminal that carries the caller is never the console.
  local_message(t, "Every node from 1 to " + std::to_string(d.nodes_max) +
                       " is taken: the caller is told to call back later");
  if (t.line || t.local_mode) tell_and_end(t, kBusyLine);
  t.line.reset();
  throw DoorEnd{kExitNodesBusy, CallEnd::kNodesBusy};
}

}  // namespace vormica
