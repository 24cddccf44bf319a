// Waiting: the next event for the line input, the F8 prompt and the chat; and the pauses.
#include <algorithm>

#include "base/failure.h"
#include "terminal/line_internal.h"
#include "terminal/poll.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

// The first exception of a process pays for the unwinder's start (in a static build, over a
// millisecond), and the first one is usually the end of the session. One trivial throw at the
// first wait, when the door is idle anyway, takes that cost off the way out.
void warm_unwinder() {
  static bool warm = false;
  if (warm) return;
  warm = true;
  try {
    throw 0;
  } catch (int) {
  }
}

}  // namespace

// ---- Waiting ----

Event next_event(Terminal& t, const WaitFor& w) {
  Platform& p = *t.p;
  PollHooks* hooks = w.limits ? t.hooks : nullptr;
  bool caller = w.caller && !t.local_mode;
  // A line whose wait ends when its caller goes, or when bytes come, is read right after each
  // wait, and not looked at before the first one: nothing in hand and nothing else to hear,
  // the door waits at once. Bytes that read show the caller's end open, as a look would.
  bool wakes =
      caller && !w.caller_first && t.line && t.line->wait_fd() >= 0 && t.line->hangup_wakes_wait();
  bool first = true, read_since_wait = false, carrier_shown = false;
  auto terminate = [&] { end_on_terminate(t); };
  for (;;) {
    terminate();
    if (caller && w.caller_first && modem_waiting(t))
      return {Event::kCallerByte, modem_read_byte(t)};
    int key_fd = p.keyboard ? p.keyboard->wait_fd() : -1;
    bool in_hand = caller && t.line && t.reader.in_hand();
    bool straight_to_wait =
        wakes && first && !in_hand && key_fd < 0 && !(hooks && hooks->limit_due());
    first = false;
    // Bytes in hand on such a line were read after its end was seen open; once they are
    // taken, the echo's write or the next wait shows a hang-up.
    bool gone = (straight_to_wait || carrier_shown || (wakes && in_hand)) ? hangup_signalled(t)
                                                                          : carrier_gone(t);
    carrier_shown = false;
    if (gone) return {Event::kHangup};
    Key k = p.keyboard ? p.keyboard->read_key() : Key::none();
    switch (k.kind) {
      case Key::kByte:
      case Key::kExtended: return {Event::kLocalKey, 0, k};
      case Key::kF8: return {Event::kSysopKey, 0, k, SysopKey::kF8};
      case Key::kF9: return {Event::kSysopKey, 0, k, SysopKey::kF9};
      case Key::kF10: return {Event::kSysopKey, 0, k, SysopKey::kF10};
      case Key::kF7: return {Event::kSysopKey, 0, k, SysopKey::kHangup};
      case Key::kNone: break;
    }
    if (caller && !w.caller_first &&
        (in_hand || (!straight_to_wait && !read_since_wait && modem_waiting(t))))
      return {Event::kCallerByte, modem_read_byte(t)};
    if (hooks && hooks->limit_due()) return {Event::kLimitDue};
    // A line that is not read here is not waited on either: its bytes would end every wait at
    // once. Its carrier is looked at on each pass, at least every timeout_ms.
    int line_fd = caller && t.line ? t.line->wait_fd() : -1;
    // A local session is typed at the console: once that has gone, nothing can come.
    if (t.local_mode && key_fd < 0) throw DoorEnd{kExitNormal, CallEnd::kHangup};
    int timeout = hooks ? hooks->ms_until_next_limit() : w.timeout_ms;
    // What the door holds goes out before it waits.
    flush_output(t);
    warm_unwinder();
    if (p.waiter) p.waiter->wait(key_fd, line_fd, timeout);
    terminate();
    read_since_wait = wakes;
    if (wakes) carrier_shown = modem_waiting(t);
    if (!hooks) return {Event::kTimeout};
  }
}

// ---- Pauses ----

bool pause_for(Terminal& t, int ms) {
  // The carrier is looked at this often; nothing else can wake the wait but a signal.
  constexpr int kSliceMs = 250;
  Platform& p = *t.p;
  flush_output(t);
  for (int left = ms;; left -= kSliceMs) {
    if (p.terminate_signal && *p.terminate_signal) throw DoorEnd{kExitNormal, CallEnd::kSignal};
    if (t.line && carrier_gone(t)) return false;
    if (left <= 0) return true;
    if (p.waiter) p.waiter->wait(-1, -1, std::min(left, kSliceMs));
  }
}

void pause_before_end(Terminal& t) {
  // No pause for a caller whose line has stopped taking what the door writes.
  if (t.local_mode || t.output.stalled()) return;
  try {
    pause_for(t, kReadingPauseMs);
  } catch (const DoorEnd&) {
  } catch (const Failure&) {
  }
}

}  // namespace vormica
