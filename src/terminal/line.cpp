// The caller's line: the modem channel (its read buffer, the character-set conversion, the
// writes that wait for a line that takes nothing) and the carrier watch.
#include <string.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/charset.h"
#include "base/failure.h"
#include "terminal/line_internal.h"
#include "terminal/poll.h"
#include "terminal/terminal.h"

namespace vormica {

void end_on_terminate(Terminal& t) {
  if (t.p->terminate_signal && *t.p->terminate_signal) throw DoorEnd{kExitNormal, CallEnd::kSignal};
}

// ---- The modem channel ----

bool CallerBytes::fill(Line& line, Charset charset) {
  if (pos_ < len_) return true;
  pos_ = len_ = 0;
  size_t n = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      n = line.read_some(buf_.data(), buf_.size());
      break;
    } catch (const Failure& f) {
      if (f.code != kDeviceIo) throw;
      n = 0;  // a device error: one retry, then go on as if nothing had come
    }
  }
  // A caller not on CP437: what came is made CP437 here, once, for everything that reads it.
  if (n > 0 && charset == Charset::kUtf8) {
    n = decode_utf8_to_cp437(utf8_, buf_.data(), n);
  } else if (n > 0 && charset == Charset::kAscii) {
    char* end = std::remove_if(buf_.data(), buf_.data() + n,
                               [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    n = static_cast<size_t>(end - buf_.data());
  }
  len_ = n;
  return n > 0;
}

void CallerBytes::wipe_taken() { explicit_bzero(buf_.data(), pos_); }

bool modem_waiting(Terminal& t) { return t.line && t.reader.fill(*t.line, t.charset); }

char modem_read_byte(Terminal& t) {
  if (!modem_waiting(t)) return 0;
  return t.reader.take();
}

// How long a write of the door's last words may wait for the line.
constexpr double kClosingGrace = 0.5;

void modem_write(Terminal& t, std::string_view bytes) {
  if (!t.line || bytes.empty()) return;
  // Output the sender holds goes first, in the same write.
  if (!t.outgoing.empty()) {
    std::string all = t.outgoing.take_before(bytes);
    modem_write(t, all);
    return;
  }
  // A caller not on CP437 gets the bytes converted here, once, whoever wrote them; a CP437
  // caller's, and any without a byte from 0x80, go as they are.
  std::optional<std::string> coded;  // nothing to make or free for a CP437 caller
  if (t.charset != Charset::kCp437 && has_high_byte(bytes)) {
    coded.emplace();
    coded->reserve(bytes.size() * 2);
    append_for_caller(t.charset, bytes, *coded);
    bytes = *coded;
  }
  Platform& p = *t.p;
  PollHooks* hooks = t.hooks;
  // While the line takes nothing, the door waits for it as it waits for input: hearing the
  // signals, the carrier and the limits. A line that takes nothing for the stall limit has
  // lost its caller.
  auto now = [&] { return p.clock ? p.clock->monotonic_seconds() : 0.0; };
  const double started = now();
  // Once the line has left closing output untaken, later closing output is offered only.
  const bool stalled_before = t.output.ending() && t.output.stalled();
  double last_taken = started;
  int device_errors = 0;
  for (;;) {
    if (!t.output.ending()) end_on_terminate(t);
    size_t n = 0;
    try {
      n = t.line->write_some(bytes);
    } catch (const Failure& f) {
      if (f.code != kDeviceIo) throw;
      if (++device_errors == 2) return;  // a device error: one retry, then the next step
      continue;
    }
    bytes.remove_prefix(std::min(n, bytes.size()));
    t.output.offered(bytes.empty());
    if (bytes.empty()) return;
    if (t.output.ending()) {
      // A closing message gets a moment, never more: the door is on its way out.
      if (stalled_before || now() - started >= kClosingGrace || carrier_gone(t)) return;
      if (p.waiter) p.waiter->wait_writable(t.line->write_fd(), 50);
      continue;
    }
    if (carrier_gone(t)) carrier_lost(t);
    if (hooks && hooks->end_due()) hooks->enforce_ends();
    double at = now();
    if (n > 0) last_taken = at;
    double limit = hooks ? hooks->stalled_write_limit() : 300.0;
    double left = limit - (at - last_taken);
    if (left <= 0) carrier_lost(t);
    int timeout = static_cast<int>(std::min(left * 1000 + 10, 1000.0));
    if (hooks) timeout = std::min(timeout, hooks->ms_until_next_limit());
    if (p.waiter) p.waiter->wait_writable(t.line->write_fd(), timeout);
  }
}

// ---- Carrier watch ----

bool hangup_signalled(const Terminal& t) {
  return !t.local_mode && t.p->hangup_signal && *t.p->hangup_signal;
}

bool carrier_gone(Terminal& t) {
  if (t.local_mode) return false;
  if (hangup_signalled(t)) return true;
  return !t.line || !t.line->carrier();
}

void carrier_lost(Terminal& t) {
  if (t.snoop != 0) {
    local_write(t, "(**CARRIER DROPPED**)");
    local_line_end(t);
  }
  throw DoorEnd{kExitNormal, CallEnd::kHangup};
}

void check_carrier(Terminal& t) {
  if (carrier_gone(t)) carrier_lost(t);
}

void check_carrier_after_write(Terminal& t) {
  // A line whose wait ends on a hang-up has no modem lines: its caller's going shows in the
  // write itself, which then leaves the line hung up (and no longer so marked).
  if (t.line && t.line->hangup_wakes_wait()) {
    if (hangup_signalled(t)) carrier_lost(t);
    return;
  }
  check_carrier(t);
}

void check_signals(Terminal& t) {
  end_on_terminate(t);
  check_carrier(t);
}

}  // namespace vormica
