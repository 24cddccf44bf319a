// The sysop's function keys: F7 hang-up, F8 time, F9 snoop, F10 chat.
#include <algorithm>
#include <string>

#include "base/failure.h"
#include "base/numbers.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

int bit(SysopKey k) { return 1 << static_cast<int>(k); }

// Reads one line of at most `longest` characters typed on the local keyboard, edited on the
// local screen only. Function and extended keys are not part of the line and are not kept for
// their handlers.
std::string read_local_line(Terminal& t, size_t longest) {
  std::string line;
  for (;;) {
    if (!t.p->keyboard || t.p->keyboard->wait_fd() < 0) return line;  // no keyboard to wait for
    Event e = next_event(t, {.caller = false, .limits = false, .timeout_ms = 1000});
    if (e.kind == Event::kHangup) carrier_lost(t);
    if (e.kind != Event::kLocalKey || e.key.kind != Key::kByte) continue;
    unsigned char c = e.key.code;
    if (c == 13) {
      local_line_end(t);
      return line;
    }
    if (c == 8 || c == 127) {
      if (!line.empty()) {
        line.pop_back();
        local_write(t, t.local_backspace);
      }
      continue;
    }
    if (c < 32 || line.size() >= longest) continue;
    line.push_back(static_cast<char>(c));
    local_write(t, std::string(1, static_cast<char>(c)));
  }
}

// A note of the sysop's on a line of its own on the local screen.
void local_note(Terminal& t, const std::string& text) {
  if (t.screen.col() > 1) local_line_end(t);
  local_write(t, text);
  local_line_end(t);
}

// Asks the sysop a Y/N question on the local screen; true on Y.
bool sysop_agrees(Terminal& t, const std::string& question) {
  if (t.screen.col() > 1) local_line_end(t);
  local_write(t, question);
  std::string answer = trim(read_local_line(t, 1));
  return answer == "Y" || answer == "y";
}

// The longest figure the monitor's F8 takes, in minutes (about a week).
constexpr int kMostMinutes = 9999;

// A whole number of minutes from 0 to kMostMinutes, in decimal digits alone.
bool whole_minutes(const std::string& answer, float& minutes) {
  if (answer.empty() || answer.size() > kLongestTimeAnswer) return false;
  long v = 0;
  for (char c : answer) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > kMostMinutes) return false;
  }
  minutes = static_cast<float>(v);
  return true;
}

// The caller's sequence for a cell's colors: the ANSI colors the local screen shows as the
// cell's PC colors (through the color map), its bright and its blink, from the default up.
std::string cell_colors(const Terminal& t, const ScreenModel::Cell& c) {
  int fg = 7, bright = 0, back = 0;
  for (int i = 0; i < 16; ++i)
    if ((t.color_map[i] & 15) == c.fg) {
      fg = i & 7;
      bright = i >> 3;
      break;
    }
  for (int i = 0; i < 8; ++i)
    if (t.color_map[i] == c.bg) {
      back = i;
      break;
    }
  std::string s = "\x1b[0;3";
  s += static_cast<char>('0' + fg);
  s += ";4";
  s += static_cast<char>('0' + back);
  if (c.blink) s += ";5";
  if (bright) s += ";1";
  return s + 'm';
}

// Gives the caller the screen the chat found: its text rows drawn again in their colors over
// what the chat left, and the cursor where it was, so that the prompt and the reply typed so far
// stand where they stood, and the screen's placed prompts and messages that follow land among
// what they belong to rather than among the chat's lines. The local screen shows it again too.
void give_screen_back(Terminal& t, const ScreenModel& found) {
  if (t.local_mode != 1) {
    const bool colors = t.ansi_color;
    // The clear as the sender sends it, in the default colors.
    std::string out = (colors ? t.ansi_reset : std::string()) + "\f\x1b[2J\x1b[H";
    const ScreenModel::Cell plain{};
    ScreenModel::Cell pen = plain;
    auto blank = [](const ScreenModel::Cell& c) { return c.ch == ' ' && c.bg == 0; };
    for (int r = 1; r <= ScreenModel::kTextRows; ++r) {
      int first = 1, last = ScreenModel::kCols;
      while (first <= last && blank(found.cell(r, first))) ++first;
      while (last >= first && blank(found.cell(r, last))) --last;
      if (first > last) continue;
      out += "\x1b[";
      out += std::to_string(r);
      out += ';';
      out += std::to_string(first);
      out += 'H';
      for (int c = first; c <= last; ++c) {
        const ScreenModel::Cell& cell = found.cell(r, c);
        bool changed = cell.ch == ' '
                           ? cell.bg != pen.bg
                           : cell.fg != pen.fg || cell.bg != pen.bg || cell.blink != pen.blink;
        if (colors && changed) {
          out += cell_colors(t, cell);
          pen = cell;
        }
        out += static_cast<char>(cell.ch);
      }
    }
    if (colors && (pen.fg != plain.fg || pen.bg != plain.bg || pen.blink != plain.blink))
      out += t.ansi_reset;
    out += "\x1b[";
    out += std::to_string(found.row());
    out += ';';
    out += std::to_string(found.col());
    out += 'H';
    modem_write(t, out);
  }
  caller_model(t).take_text_area(found);
  show_caller_view(t);
}

}  // namespace

SysopControls::SysopControls(Door& d)
    : d_(d), limits_{d.term, d.sysop, d.clock, d.config.inactivity_minutes} {}

void SysopControls::note_key(SysopKey k, bool from_monitor) {
  SysopState& st = d_.sysop;
  if (st.running_handlers & bit(k)) return;  // its own key while it runs is dropped
  if (k == SysopKey::kF10 && st.in_chat) return;
  st.pending_keys |= bit(k);
  if (from_monitor) st.keys_from_monitor |= bit(k);
  else st.keys_from_monitor &= ~bit(k);
}

void SysopControls::run_pending_keys() {
  static constexpr SysopKey order[] = {SysopKey::kF8, SysopKey::kF9, SysopKey::kF10,
                                       SysopKey::kHangup};
  SysopState& st = d_.sysop;
  for (SysopKey k : order) {
    if (!(st.pending_keys & bit(k))) continue;
    st.pending_keys &= ~bit(k);
    bool from_monitor = st.keys_from_monitor & bit(k);
    st.keys_from_monitor &= ~bit(k);
    st.running_handlers |= bit(k);
    ScopeGuard done([&] { st.running_handlers &= ~bit(k); });
    switch (k) {
      case SysopKey::kF8: adjust_time(d_.term, st, d_.clock, from_monitor); break;
      case SysopKey::kF9: toggle_snoop(d_.term, d_.caller, d_.cmd.node_id); break;
      case SysopKey::kF10: sysop_chat(); break;
      case SysopKey::kHangup: hang_up(d_.term); break;
    }
  }
}

void adjust_time(Terminal& t, SysopState& st, SessionClock& clock, bool checked) {
  // Minutes left, rounded toward zero.
  float now = clock.seconds_since_midnight();
  int left = static_cast<int>((st.logoff_at - now) / 60.0f);
  // The prompt, on the local screen only, at the cursor; on a line of its own when it and a
  // short answer would not fit before the last column, so nothing wraps.
  constexpr int kWidth = 79;
  constexpr size_t kShortAnswer = 10;
  std::string prompt = "Minutes till user forced off? [" + number_to_text(left) + " ] ";
  if (t.screen.col() > 1 && t.screen.col() - 1 + prompt.size() + kShortAnswer > kWidth)
    local_line_end(t);
  local_write(t, prompt);
  size_t room = kWidth - std::min<size_t>(kWidth, t.screen.col() - 1);
  std::string answer = trim(read_local_line(t, std::min(kLongestTimeAnswer, room)));
  // Enter alone keeps the allowance; a figure from the local keyboard is read as a number
  // from its start (text_to_number), one from a monitor must be whole minutes.
  if (answer.empty()) return;
  float figure = 0;
  if (!checked) {
    figure = static_cast<float>(text_to_number(answer));
  } else if (!whole_minutes(answer, figure)) {
    local_note(t, "Minutes must be a whole number from 0 to " + std::to_string(kMostMinutes) +
                      ": nothing changed");
    return;
  } else if (figure == 0 && !sysop_agrees(t, "0 minutes ends the call now. End it? (Y/N) ")) {
    local_note(t, "Nothing changed");
    return;
  }
  start_caller_line(t);
  show_line(t, "YOU MUST BE OFF in" + number_to_text(figure) + " minutes!");
  show_line(t, "Please complete what you are doing within that time");
  st.logoff_at = clock.seconds_since_midnight() + figure * 60.0f;
  st.allowance_enforced = true;
  st.time_warning_given = false;
  // A blank line, and the reply the caller was typing is dropped with what was typed ahead:
  // the line input goes on with what comes next.
  show_line(t, "");
  t.editor.discard();
}

void hang_up(Terminal& t) {
  if (!sysop_agrees(t, "Hang up on the caller? (Y/N) ")) {
    local_note(t, "The caller stays on");
    return;
  }
  local_note(t, "(**HUNG UP BY THE SYSOP**)");
  throw DoorEnd{kExitNormal, CallEnd::kSysopHangup};
}

void toggle_snoop(Terminal& t, const Caller& caller, const std::string& node_id) {
  if (t.local_mode) return;
  if (t.snoop != -1) {
    // The caller's screen as it stands, kept aside while snoop was off; mirrored from now on.
    mirror_kept_screen(t);
    t.screen.set_cursor_visible(false);
    draw_status_line(t, caller, node_id);
    t.snoop = -1;
  } else {
    keep_screen_aside(t);
    t.snoop = 0;
    t.screen.clear_text_area();  // the status line stays
    t.screen.set_cursor_visible(true);
    show_snoop_hint(t);
  }
  redraw(t);
}

void show_snoop_hint(Terminal& t) {
  // Not again when it is the line just written.
  if (t.screen.col() == 1 && t.screen.row() > 1 &&
      t.screen.row_text(t.screen.row() - 1) == kSnoopHint)
    return;
  local_note(t, kSnoopHint);
}

void SysopControls::sysop_chat() {
  Terminal& t = d_.term;
  SysopState& st = d_.sysop;
  if (t.local_mode == 1) return;  // no caller's line to chat over
  // The allowance stops for the chat: the seconds left now are what the caller has after it.
  st.chat_started_at = d_.clock.seconds_since_midnight();
  st.chat_time_left = st.logoff_at - st.chat_started_at;
  st.in_chat = true;
  // The caller's screen as the chat finds it, given back when the chat ends.
  const ScreenModel found = caller_model(t);
  const bool found_at_line_start = t.caller_at_line_start;
  const int found_lines = t.line_count;
  // The first line end closes the line the caller was on (a prompt, part of a reply); the
  // second leaves a blank line before the sysop's greeting.
  send_output(t, "");
  send_output(t, "");
  local_write(t, "SysOp - Hit ESC to exit chat mode");
  local_line_end(t);
  send_output(t, "Yo!  This is " + d_.config.sysop_first_name + ",");
  // The loop: the caller's bytes first, then the carrier and the local keyboard.
  for (;;) {
    if (keys_pending()) run_pending_keys();
    st.chat_char.clear();
    Event e = next_event(t, {.caller_first = true, .limits = false, .timeout_ms = 1000});
    switch (e.kind) {
      case Event::kCallerByte: st.chat_char.assign(1, e.byte); break;
      case Event::kLocalKey:
        if (e.key.kind == Key::kExtended)
          st.chat_char = std::string(1, '\0') + static_cast<char>(e.key.code);
        else st.chat_char.assign(1, static_cast<char>(e.key.code));
        break;
      case Event::kHangup: carrier_lost(t);
      case Event::kSysopKey:
        note_key(e.sysop, e.key.from_monitor);
        continue;  // F10 is not noted: no second chat
      case Event::kLimitDue:
      case Event::kTimeout: continue;
    }
    unsigned char c = static_cast<unsigned char>(st.chat_char[0]);
    if (c == 27) break;
    // The caller's screen kept aside follows the chat too.
    if (c == 8) {
      local_write(t, t.local_backspace);
      keep_aside(t, t.local_backspace);
      modem_write(t, t.remote_backspace);
    } else {
      if (c == 13) local_line_end(t);
      else local_write(t, st.chat_char);
      if (c == 13) keep_aside_line_end(t);
      else keep_aside(t, st.chat_char);
      modem_write(t, st.chat_char);
    }
    if (c == 13) modem_write(t, t.line_feed);
    t.caller_at_line_start = c == 13;
  }
  // Closing: the caller has exactly the seconds left that they had when the chat began.
  st.in_chat = false;
  float now = d_.clock.seconds_since_midnight();
  st.logoff_at = now + st.chat_time_left;
  // The limits stood still during the chat, and the caller's last key came before it: where
  // DOOR.DEF sets an inactivity limit, the caller has four minutes from here to find the
  // prompt again whatever that limit is (warned a minute before, as ever for a limit above
  // one minute); the next key typed starts DOOR.DEF's limit again.
  st.idle_deadline = now + 240;
  st.time_warning_given = false;
  st.idle_warning_given = false;
  send_output(t, "");
  send_output(t, "Chat mode terminated");
  give_screen_back(t, found);
  t.caller_at_line_start = found_at_line_start;
  t.line_count = found_lines;
}

}  // namespace vormica
