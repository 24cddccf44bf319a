// The line input: a reply read, edited and echoed; type-ahead after a semicolon.
#include <string.h>

#include <string>

#include "base/failure.h"
#include "terminal/poll.h"
#include "terminal/terminal.h"

namespace vormica {

// ---- The line editor ----

namespace {

// A sequence that has not ended after this many bytes is dropped up to here; what follows is
// read as ordinary input.
constexpr int kEscapeBound = 32;

}  // namespace

void LineEditor::wipe() {
  explicit_bzero(reply_.data(), reply_.size());
  reply_.clear();
}

bool LineEditor::next_typed_ahead(char& c) {
  if (ahead_.empty()) return false;
  c = ahead_[0];
  ahead_.erase(0, 1);
  return true;
}

bool LineEditor::erase() {
  if (reply_.empty()) return false;
  reply_.pop_back();
  if (columns_ > 0) --columns_;
  return true;
}

bool LineEditor::add(std::string_view ch) {
  ++columns_;
  // A line holds at most 255 characters; what is typed beyond is echoed and dropped.
  if (reply_.size() > 254) return false;
  reply_ += ch;
  return true;
}

void LineEditor::end_line() {
  // A password is taken whole, so none of it is typed ahead into the next question (and
  // echoed there).
  size_t p = masked_ ? std::string::npos : reply_.find(';');
  if (p == std::string::npos) return;
  std::string rest = reply_.substr(p + 1);
  reply_.resize(p);
  for (char& ch : rest)
    if (ch == ';') ch = '\r';
  ahead_ += rest;
  ahead_ += '\r';
}

// True when caller byte `c` is part of an escape sequence and so is dropped: ESC, then '[' or
// 'O', parameter and intermediate bytes (0x20-0x3F), up to and including a final byte
// (0x40-0x7E); an X10 mouse report (ESC [ M) also takes its three bytes. A lone ESC is dropped
// alone, and a byte that cannot continue a sequence ends it and is read as itself.
bool LineEditor::drop_escape_byte(unsigned char c) {
  Escape& e = escape_;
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
    return drop_escape_byte(c);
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
  return drop_escape_byte(c);
}

// ---- Line input ----

namespace {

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
// into the pass's echo and the reply. True when it was Enter, which ends the line.
bool take_character(Terminal& t, std::string_view ch, Echo& echo) {
  // Enter: the pass's echo goes out in front of the line end, in the same write.
  if (ch == t.carriage_return) {
    t.screen.write(echo.local);  // drawn with the line end, while someone sees it
    keep_aside(t, echo.kept);
    t.outgoing += echo.caller;
    echo = {};
    send_output(t, "");
    return true;
  }
  // Erase. Today's terminals send DEL for Backspace.
  if (ch == "\b" || ch == "\a" || ch == "\x7f") {
    if (!t.editor.erase()) return false;
    echo.active = true;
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
  const std::string_view shown = t.editor.masked() ? std::string_view("*") : ch;
  if (screen_mirrored(t)) echo.local += shown;
  else echo.kept += shown;
  if (t.local_mode != 1) echo.caller += shown;
  if (!t.editor.add(ch)) return false;
  echo.appended = true;
  return false;
}

// The character caller byte `*b` gives the line: itself, or none when the byte belongs to an
// escape sequence. A dropped byte still shows the caller is there.
std::string_view caller_character(Terminal& t, const char* b) {
  if (t.editor.drop_escape_byte(static_cast<unsigned char>(*b))) return {};
  return {b, 1};
}

}  // namespace

void line_input(Terminal& t) {
  t.editor.start_line();
  start_page(t);
  // The inactivity limit counts from the start of the line and from every character taken.
  if (t.hooks) t.hooks->restart_idle();
  bool prompt_at_line_start = t.caller_at_line_start;
  Echo echo;
  char key[2] = {};  // the character in hand
  for (;;) {
    // Each pass takes one character of type-ahead, one local key, or every caller byte that
    // has already arrived (a paste is taken at the rate the line brings it).
    bool from_line = false;
    std::string_view ch;
    if (t.editor.next_typed_ahead(key[0])) {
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
            if (t.editor.reply().empty()) {
              prompt_at_line_start = t.caller_at_line_start;
              t.editor.restart_columns();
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
    while (!ended && from_line && t.reader.in_hand()) {
      key[0] = t.reader.take();
      ended = take_character(t, caller_character(t, key), echo);
    }
    if (ended) break;
    // The inactivity limit starts again at a key the line took, not at one it dropped.
    if (echo.active && t.hooks) t.hooks->restart_idle();
    if (!echo.local.empty()) {
      t.screen.write(echo.local);
      if (screen_seen(t)) redraw(t);
    }
    if (!echo.kept.empty()) keep_aside(t, echo.kept);
    if (!echo.caller.empty()) {
      t.caller_at_line_start = prompt_at_line_start && t.editor.reply().empty();
      modem_write(t, echo.caller);
    }
    bool appended = echo.appended;
    echo = {};
    // The carrier after a character taken: the next pass's wait hears it when the poll goes
    // straight there (nothing typed ahead, no limit due), else it is looked at now.
    bool limit_due = t.hooks && t.hooks->limit_due();
    if (appended && (!t.editor.typed_ahead().empty() || limit_due || !hangup_wakes(t)))
      check_carrier(t);
    // Each pass hears the limits, also while input keeps coming.
    if (limit_due) t.hooks->enforce_limits();
  }
  t.editor.end_line();
}

std::string read_reply(Terminal& t) {
  line_input(t);
  return t.editor.reply();
}

void wait_enter(Terminal& t) {
  show_line(t, "PRESS <ENTER> TO CONTINUE", {.fg = 6, .bright = true, .row = 24, .col = 27});
  line_input(t);
}

}  // namespace vormica
