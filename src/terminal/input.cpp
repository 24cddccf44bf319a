// The line input, the more-prompt, the carrier watch and the modem channel.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/charset.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "terminal/poll.h"
#include "terminal/terminal.h"

namespace vormica {

// ---- The modem channel ----

bool modem_waiting(Terminal& t) {
  if (!t.line) return false;
  if (t.line_pos < t.line_len) return true;
  t.line_pos = t.line_len = 0;
  size_t n = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      n = t.line->read_some(t.line_buf.data(), t.line_buf.size());
      break;
    } catch (const Failure& f) {
      if (f.code != kDeviceIo) throw;
      n = 0;  // a device error: one retry, then go on as if nothing had come
    }
  }
  // A caller not on CP437: what came is made CP437 here, once, for everything that reads it.
  if (n > 0 && t.charset == Charset::kUtf8) {
    n = decode_utf8_to_cp437(t.utf8_in, t.line_buf.data(), n);
  } else if (n > 0 && t.charset == Charset::kAscii) {
    char* end = std::remove_if(t.line_buf.data(), t.line_buf.data() + n,
                               [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    n = static_cast<size_t>(end - t.line_buf.data());
  }
  t.line_len = n;
  return n > 0;
}

char modem_read_byte(Terminal& t) {
  if (!modem_waiting(t)) return 0;
  return t.line_buf[t.line_pos++];
}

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

void end_on_terminate(Terminal& t) {
  if (t.p->terminate_signal && *t.p->terminate_signal) throw DoorEnd{kExitNormal, CallEnd::kSignal};
}

}  // namespace

// How long a write of the door's last words may wait for the line.
constexpr double kClosingGrace = 0.5;

void modem_write(Terminal& t, std::string_view bytes) {
  if (!t.line || bytes.empty()) return;
  // Output the sender holds goes first, in the same write.
  if (!t.out_buf.empty()) {
    std::string all;
    all.swap(t.out_buf);
    all += bytes;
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
  const bool stalled_before = t.ending && t.output_stalled;
  double last_taken = started;
  int device_errors = 0;
  for (;;) {
    if (!t.ending) end_on_terminate(t);
    size_t n = 0;
    try {
      n = t.line->write_some(bytes);
    } catch (const Failure& f) {
      if (f.code != kDeviceIo) throw;
      if (++device_errors == 2) return;  // a device error: one retry, then the next step
      continue;
    }
    bytes.remove_prefix(std::min(n, bytes.size()));
    // Closing output the line takes does not show the caller reads again.
    if (!bytes.empty()) t.output_stalled = true;
    else if (!t.ending) t.output_stalled = false;
    if (bytes.empty()) return;
    if (t.ending) {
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

// ---- The local screen ----

void redraw(Terminal& t) {
  if (t.p->display) t.p->display->draw(t.screen);
}

bool screen_mirrored(const Terminal& t) { return t.local_mode || t.snoop != 0; }

ScreenModel& caller_model(Terminal& t) { return screen_mirrored(t) ? t.screen : t.caller_screen; }

bool screen_seen(const Terminal& t) {
  if (t.local_mode || t.watched) return true;
  return t.snoop != 0 && t.p->display && !t.p->display->headless();
}

void local_write(Terminal& t, std::string_view bytes) {
  t.screen.write(bytes);
  redraw(t);
}

void local_line_end(Terminal& t) {
  t.screen.line_end();
  redraw(t);
}

void local_message(Terminal& t, std::string_view text) {
  t.screen.write(text);
  t.screen.line_end();
  redraw(t);
  if (t.p->display) t.p->display->startup_message(text);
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
    bool in_hand = caller && t.line && t.line_pos < t.line_len;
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
  if (t.local_mode || t.output_stalled) return;
  try {
    pause_for(t, kReadingPauseMs);
  } catch (const DoorEnd&) {
  } catch (const Failure&) {
  }
}

// ---- Line input ----

namespace {

// A sequence that has not ended after this many bytes is dropped up to here; what follows is
// read as ordinary input.
constexpr int kEscapeBound = 32;

// True when caller byte `c` is part of an escape sequence and so is dropped: ESC, then '[' or
// 'O', parameter and intermediate bytes (0x20-0x3F), up to and including a final byte
// (0x40-0x7E); an X10 mouse report (ESC [ M) also takes its three bytes. A lone ESC is dropped
// alone, and a byte that cannot continue a sequence ends it and is read as itself.
bool drop_escape_byte(Terminal& t, unsigned char c) {
  Terminal::CallerEscape& e = t.caller_escape;
  if (e.taken == 0) {
    if (c != 27) return false;
    e = {1, 0, 0};
    return true;
  }
  if (e.report_left > 0) {
    if (--e.report_left == 0) e = {};
    return true;
  }
  if (e.introducer == 0) {
    if (c == '[' || c == 'O') {
      e.introducer = static_cast<char>(c);
      e.taken = 2;
      return true;
    }
    e = {};
    return drop_escape_byte(t, c);
  }
  if (c >= 0x20 && c <= 0x3F) {
    if (++e.taken >= kEscapeBound) e = {};
    return true;
  }
  if (c >= 0x40 && c <= 0x7E) {
    bool mouse = c == 'M' && e.introducer == '[' && e.taken == 2;
    e = {};
    if (mouse) e = {3, '[', 3};
    return true;
  }
  e = {};
  return drop_escape_byte(t, c);
}

// Whether the line's wait ends when its caller goes, so that a look can be left to it.
bool hangup_wakes(const Terminal& t) {
  return t.line && t.line->wait_fd() >= 0 && t.line->hangup_wakes_wait() &&
         !(t.p->keyboard && t.p->keyboard->wait_fd() >= 0);
}

// The echo of one pass of the line input, to the caller and to the local screen, written
// together at the end of the pass (or in front of the line end that Enter sends).
struct Echo {
  std::string caller, local;
  std::string kept;       // for the caller's screen kept aside while the local one does not mirror
  bool appended = false;  // a character went into the line
  // A key the caller meant: a character typed or erased. Bytes the line drops (controls, a
  // cursor key's sequence, an erase of nothing) show no one is there.
  bool active = false;
};

// Takes one character of the line (a byte, or 0 and the scan code of a local extended key)
// into the pass's echo and edit_buffer. True when it was Enter, which ends the line.
bool take_character(Terminal& t, std::string_view ch, Echo& echo) {
  // Enter: the pass's echo goes out in front of the line end, in the same write.
  if (ch == t.carriage_return) {
    t.screen.write(echo.local);  // drawn with the line end, while someone sees it
    t.caller_screen.write(echo.kept);
    t.out_buf += echo.caller;
    echo = {};
    send_output(t, "");
    return true;
  }
  // Erase. Today's terminals send DEL for Backspace.
  if (ch == "\b" || ch == "\a" || ch == "\x7f") {
    if (t.edit_buffer.empty()) return false;
    echo.active = true;
    t.edit_buffer.pop_back();
    if (t.reply_columns > 0) --t.reply_columns;
    echo.local += t.local_backspace;
    if (!t.local_mode) echo.caller += t.remote_backspace;
    if (!screen_mirrored(t)) echo.kept += t.local_backspace;
    return false;
  }
  // Only the printable bytes and the letters and signs of code page 437, 32 to 254, go into
  // the line (127 erases above); 255, the controls and extended keys are kept out.
  if (ch.size() != 1) return false;
  unsigned char c = static_cast<unsigned char>(ch[0]);
  if (c < 32 || c == 255) return false;
  echo.active = true;
  const std::string_view shown = t.mask_input ? std::string_view("*") : ch;
  if (screen_mirrored(t)) echo.local += shown;
  else echo.kept += shown;
  if (t.local_mode != 1) echo.caller += shown;
  ++t.reply_columns;
  // A line holds at most 255 characters; what is typed beyond is echoed and dropped.
  if (t.edit_buffer.size() > 254) return false;
  t.edit_buffer += ch;
  echo.appended = true;
  return false;
}

// The character caller byte `*b` gives the line: itself, or none when the byte belongs to an
// escape sequence. A dropped byte still shows the caller is there.
std::string_view caller_character(Terminal& t, const char* b) {
  if (drop_escape_byte(t, static_cast<unsigned char>(*b))) return {};
  return {b, 1};
}

}  // namespace

void line_input(Terminal& t) {
  t.edit_buffer.clear();
  t.reply_columns = 0;
  start_page(t);
  // The inactivity limit counts from the start of the line and from every character taken.
  if (t.hooks) t.hooks->restart_idle();
  // The prompt being answered, for a chat that interrupts the reply to draw again.
  t.input_prompt = t.last_text;
  t.input_prompt_look = t.last_request;
  bool prompt_at_line_start = t.caller_at_line_start;
  Echo echo;
  char key[2] = {};  // the character in hand
  for (;;) {
    // Each pass takes one character of type-ahead, one local key, or every caller byte that
    // has already arrived (a paste is taken at the rate the line brings it).
    bool from_line = false;
    std::string_view ch;
    if (!t.type_ahead.empty()) {
      key[0] = t.type_ahead[0];
      t.type_ahead.erase(0, 1);
      ch = {key, 1};
    } else {
      Event e = next_event(t, {});
      switch (e.kind) {
        case Event::kHangup: carrier_lost(t);
        case Event::kSysopKey:
          // The handlers run here, at the poll; then the poll goes on with what comes next.
          if (t.hooks) {
            t.hooks->note_key(e.sysop, e.key.from_monitor);
            if (t.hooks->keys_pending()) t.hooks->run_pending_keys();
            // A handler that emptied the reply left the caller's cursor after its own output.
            if (t.edit_buffer.empty()) {
              prompt_at_line_start = t.caller_at_line_start;
              t.reply_columns = 0;
            }
          }
          continue;
        case Event::kLimitDue: t.hooks->enforce_limits(); continue;
        case Event::kTimeout: continue;
        case Event::kLocalKey:
          if (e.key.kind == Key::kExtended) {
            key[0] = '\0';
            key[1] = static_cast<char>(e.key.code);
            ch = {key, 2};
          } else {
            key[0] = static_cast<char>(e.key.code);
            ch = {key, 1};
          }
          break;
        case Event::kCallerByte:
          key[0] = e.byte;
          ch = caller_character(t, key);
          from_line = true;
          break;
      }
    }
    bool ended = take_character(t, ch, echo);
    while (!ended && from_line && t.line_pos < t.line_len) {
      key[0] = t.line_buf[t.line_pos++];
      ended = take_character(t, caller_character(t, key), echo);
    }
    if (ended) break;
    // The inactivity limit starts again at a key the line took, not at one it dropped.
    if (echo.active && t.hooks) t.hooks->restart_idle();
    if (!echo.local.empty()) {
      t.screen.write(echo.local);
      if (screen_seen(t)) redraw(t);
    }
    if (!echo.kept.empty()) t.caller_screen.write(echo.kept);
    if (!echo.caller.empty()) {
      t.caller_at_line_start = prompt_at_line_start && t.edit_buffer.empty();
      modem_write(t, echo.caller);
    }
    bool appended = echo.appended;
    echo = {};
    // The carrier after a character taken: the next pass's wait hears it when the poll goes
    // straight there (nothing typed ahead, no limit due), else it is looked at now.
    bool limit_due = t.hooks && t.hooks->limit_due();
    if (appended && (!t.type_ahead.empty() || limit_due || !hangup_wakes(t))) check_carrier(t);
    // Each pass hears the limits, also while input keeps coming.
    if (limit_due) t.hooks->enforce_limits();
  }
  // The line ends at its first semicolon: the rest is typed ahead, each semicolon an Enter.
  // A password is taken whole, so none of it is typed ahead into the next question (and
  // echoed there).
  size_t p = t.mask_input ? std::string::npos : t.edit_buffer.find(';');
  if (p != std::string::npos) {
    std::string rest = t.edit_buffer.substr(p + 1);
    t.edit_buffer.resize(p);
    for (char& ch : rest)
      if (ch == ';') ch = '\r';
    t.type_ahead += rest;
    t.type_ahead += '\r';
  }
}

std::string read_reply(Terminal& t) {
  line_input(t);
  return t.edit_buffer;
}

void wait_enter(Terminal& t) {
  show_line(t, "PRESS <ENTER> TO CONTINUE", {.fg = 6, .bright = true, .row = 24, .col = 27});
  line_input(t);
}

// ---- More-prompt ----

namespace {

// Erases the prompt and the reply typed after it, on the rows above the cursor (Enter has
// moved it to the next line), so the listing's end leaves nothing of them on either screen.
// Each screen's rows are counted at its own width from the prompt's column over everything
// echoed after it: the caller's terminal at its columns, holding the wrap after its last
// column; the local screen at 80, where writing the last column moves to the next row at once.
void erase_more_prompt(Terminal& t, int prompt_col) {
  constexpr size_t kPromptWidth = 32;  // "[ENTER] to continue, [E] to end "
  const size_t used = static_cast<size_t>(prompt_col - 1) + kPromptWidth + t.reply_columns;
  ScreenModel& m = caller_model(t);
  if (!t.local_mode) {
    int rows = std::min(static_cast<int>((used - 1) / t.cols) + 1, t.rows - 1);
    for (int i = 0; i < rows; ++i) t.out_buf += "\x1b[A\x1b[K";
  }
  int rows = std::min(static_cast<int>(used / ScreenModel::kCols) + 1, m.row() - 1);
  for (int i = 0; i < rows; ++i) {
    m.move(m.row() - 1, 1);
    m.erase_row(m.row());
  }
  if (!t.local_mode && !t.hold_output) flush_output(t);
  if (screen_mirrored(t) && screen_seen(t)) redraw(t);
}

}  // namespace

std::string more_prompt(Terminal& t) {
  int saved_fg = t.out_fg, saved_back = t.out_back;
  start_page(t);
  t.out_fg = 4;
  t.out_back = 7;
  // The prompt stands where a placed line put the position in force, else at the cursor.
  const int prompt_col = t.out_row != 0 && t.out_col != 0 ? t.out_col : caller_model(t).col();
  send_output(t, "[ENTER] to continue, [E] to end ", true);
  line_input(t);
  std::string more_answer = t.edit_buffer;
  if (more_answer.find_first_of("eE") != std::string::npos) {
    more_answer = "Q";
    if (t.listing_active) {
      t.listing_ended = true;
      erase_more_prompt(t, prompt_col);
    }
  }
  start_page(t);
  t.out_fg = saved_fg;
  t.out_back = saved_back;
  return more_answer;
}

// ---- The caller's screen ----

bool screen_size_sane(int rows, int cols) {
  return rows >= 10 && rows <= 200 && cols >= 40 && cols <= 200;
}

bool set_screen_size(Terminal& t, int rows, int cols, Origin from) {
  if (!screen_size_sane(rows, cols)) return false;
  t.rows = rows;
  t.cols = cols;
  t.size_source = from;
  return true;
}

void start_page(Terminal& t) {
  t.line_count = 0;
  if (t.line) {
    unsigned reports = t.line->window_reports();
    if (t.window_polled || reports != t.window_reports_seen) {
      Line::Window w = t.line->window();
      // The first report of a client asked for its window size is its size at the start,
      // and the board's own file says more; a later change is a resize.
      bool first_report = t.window_reports_seen == 0 && reports > 0;
      bool changed = w.rows != t.window_seen.rows || w.cols != t.window_seen.cols;
      if (changed && !(first_report && t.size_source == Origin::kBbsdevDrp))
        set_screen_size(t, w.rows, w.cols, w.from);
      t.window_seen = w;
      t.window_reports_seen = reports;
    }
  }
  t.page_lines = t.rows - 1;
}

std::string describe_charset_and_size(const Terminal& t) {
  return std::string("character set ") + charset_name(t.charset) + " (" +
         origin_text(t.charset_source) + "), screen " + std::to_string(t.rows) + " rows by " +
         std::to_string(t.cols) + " columns (" + origin_text(t.size_source) + ")";
}

}  // namespace vormica
