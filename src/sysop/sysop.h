// The sysop's controls: the time allowance and its status line, the keys F7, F8, F9 and F10
// with the chat, and the limits, asked by the line input at its polls through SysopControls.
#pragma once

#include <optional>
#include <string>

#include "record/record.h"
#include "terminal/poll.h"

namespace vormica {

// Starts the allowance (st.allowance_minutes) and the inactivity limit from now; the time
// warning is due again.
void start_allowance(SysopState& st, SessionClock& clock, const DoorConfig& config);
// Color on the caller's line as the caller's graphics mode says.
void set_ansi_color(Terminal& t, const Caller& caller);
void draw_status_line(Terminal& t, const Caller& caller, const std::string& node_id);

// F8. `checked` (the key came from a monitor): an answer that is not a whole number of
// minutes is refused, and 0 is asked about before it ends the call.
void adjust_time(Terminal& t, SysopState& st, SessionClock& clock, bool checked = false);
void toggle_snoop(Terminal& t, const Caller& caller, const std::string& node_id);  // F9
// F7: asks the sysop, then ends the call as a lost carrier would (CallEnd::kSysopHangup).
void hang_up(Terminal& t);
// Says on the local screen that F9 shows the caller's screen (snoop is off).
inline constexpr char kSnoopHint[] = "SNOOP OFF: F9 shows the caller's screen";
void show_snoop_hint(Terminal& t);

// The time allowance and the inactivity limit.
struct Limits {
  Terminal& t;
  SysopState& st;
  SessionClock& clock;
  const std::optional<float>& inactivity_minutes;

  // A limit is due (with ends_only: one that ends the session, the time or inactivity limit).
  bool due(bool ends_only = false);
  // Acts on the limits that are due: a warning to the caller, or the end of the door.
  void enforce(bool ends_only = false);
  // Milliseconds until the next limit is due (a warning or an end), at most a minute.
  int ms_until_next();
  // The inactivity limit counts again from now.
  void restart_idle();
  // Seconds a line may take no output before its caller counts as gone: the inactivity
  // limit, or 5 minutes when there is none.
  float stalled_write_limit();
};

// The sysop's keys and limits at the polls of the line input and the chat; installed by the
// runner as the terminal's hooks.
class SysopControls : public PollHooks {
 public:
  explicit SysopControls(Door& d);
  void note_key(SysopKey k, bool from_monitor) override;
  bool keys_pending() override { return d_.sysop.pending_keys != 0; }
  void run_pending_keys() override;
  void restart_idle() override { limits_.restart_idle(); }
  bool limit_due() override { return limits_.due(); }
  void enforce_limits() override { limits_.enforce(); }
  int ms_until_next_limit() override { return limits_.ms_until_next(); }
  bool end_due() override { return limits_.due(true); }
  void enforce_ends() override { limits_.enforce(true); }
  float stalled_write_limit() override { return limits_.stalled_write_limit(); }

  void sysop_chat();  // F10

 private:
  Door& d_;
  Limits limits_;
};

}  // namespace vormica
