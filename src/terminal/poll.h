// How the terminal waits: one routine that returns the next event for the line input, the
// sysop's F8 prompt and the chat; and the hooks through which the layer above (the sysop's
// keys and limits) is asked at each poll. The runner installs the hooks in Terminal::hooks.
#pragma once

#include "platform/console.h"
#include "record/record.h"

namespace vormica {

// Sysop function-key events captured at the polls.
enum class SysopKey { kF8, kF9, kF10, kHangup };

class PollHooks {
 public:
  virtual ~PollHooks() = default;
  // Records a sysop key for its handler (a key whose handler cannot run now is dropped);
  // `from_monitor`: it was pressed at an attached monitor.
  virtual void note_key(SysopKey k, bool from_monitor) = 0;
  // True when recorded keys wait; run_pending_keys runs their handlers.
  virtual bool keys_pending() = 0;
  virtual void run_pending_keys() = 0;
  // The line input took a character (or started a line): the inactivity limit starts again.
  virtual void restart_idle() = 0;
  // A limit (a warning or an end) is due now; enforce_limits acts on it and may end the door.
  virtual bool limit_due() = 0;
  virtual void enforce_limits() = 0;
  // Milliseconds until the next limit is due, at most a minute.
  virtual int ms_until_next_limit() = 0;
  // While output waits for the line: a limit that ends the session is due; enforce_ends ends
  // the door on it (warnings wait for the next poll).
  virtual bool end_due() = 0;
  virtual void enforce_ends() = 0;
  // Seconds the line may take no output before the caller counts as gone.
  virtual float stalled_write_limit() = 0;
};

struct Event {
  enum Kind {
    kCallerByte,  // `byte` arrived on the caller's line
    kLocalKey,    // `key` (a byte or an extended key) from the local keyboard
    kSysopKey,    // `sysop` was pressed
    kHangup,      // the carrier is gone
    kLimitDue,    // a limit of the hooks is due
    kTimeout,     // WaitFor::timeout_ms passed with nothing to report
  } kind;
  char byte = 0;
  Key key{};
  SysopKey sysop = SysopKey::kF8;
};

// What a wait listens for, and in which order it looks.
struct WaitFor {
  bool caller = true;         // bytes from the caller's line
  bool caller_first = false;  // look at the line before the carrier and the keyboard
  bool limits = true;         // the hooks' limits, which also bound the wait
  int timeout_ms = 1000;      // the wait's bound when limits are not listened for
};

// Returns the next event. Looks, in order, at the carrier, the local keyboard, the caller's
// line (or the line first) and the limits; when none has anything, blocks in the waiter
// (never spins). A terminate signal ends the door; so does a local session whose keyboard is
// gone, since nothing can come any more.
Event next_event(Terminal& t, const WaitFor& w);

}  // namespace vormica
