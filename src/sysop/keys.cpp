// The sysop's function keys: F8 time, F9 snoop, F10 chat.
#include <string>

#include "platform/failure.h"
#include "sysop/sysop.h"
#include "terminal/numbers.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

int bit(SysopKey k) { return 1 << static_cast<int>(k); }

// Reads one line typed on the local keyboard, edited on the local screen only.
std::string read_local_line(Door& d) {
  std::string line;
  for (;;) {
    check_carrier(d);
    Key k = d.p.keyboard ? d.p.keyboard->read_key() : Key::none();
    if (k.kind == Key::kNone) {
      if (!d.p.keyboard || d.p.keyboard->wait_fd() < 0) return line;  // no keyboard to wait for
      wait_for_input(d, 1000);
      continue;
    }
    if (k.kind != Key::kByte) continue;  // function and extended keys are not part of the line
    if (k.code == 13) {
      local_line_end(d);
      return line;
    }
    if (k.code == 8 || k.code == 127) {
      if (!line.empty()) {
        line.pop_back();
        local_write(d, d.s.local_backspace);
      }
      continue;
    }
    if (k.code < 32 || line.size() >= 40) continue;
    line.push_back(static_cast<char>(k.code));
    local_write(d, std::string(1, static_cast<char>(k.code)));
  }
}

std::string trim_blanks(const std::string& t) {
  size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = t.find_last_not_of(' ');
  return t.substr(a, b - a + 1);
}

}  // namespace

void note_sysop_key(Door& d, SysopKey k) {
  if (d.running_handlers & bit(k)) return;  // its own key while it runs is dropped
  if (k == SysopKey::kF10 && d.in_chat) return;
  d.pending_keys |= bit(k);
}

void run_sysop_keys(Door& d) {
  static constexpr SysopKey order[] = {SysopKey::kF8, SysopKey::kF9, SysopKey::kF10};
  for (SysopKey k : order) {
    if (!(d.pending_keys & bit(k))) continue;
    d.pending_keys &= ~bit(k);
    d.running_handlers |= bit(k);
    try {
      switch (k) {
        case SysopKey::kF8: adjust_time(d); break;
        case SysopKey::kF9: toggle_snoop(d); break;
        case SysopKey::kF10: sysop_chat(d); break;
      }
    } catch (...) {
      d.running_handlers &= ~bit(k);
      throw;
    }
    d.running_handlers &= ~bit(k);
  }
}

void adjust_time(Door& d) {
  Session& s = d.s;
  // 1. Minutes left, rounded toward zero.
  float now = seconds_since_midnight(d);
  int left = static_cast<int>((s.logoff_at - now) / 60.0f);
  // 2. The prompt, on the local screen only.
  local_write(d, "Minutes till user forced off? [" + number_to_text(left) + " ] ");
  // 3., 4.
  std::string answer = trim_blanks(read_local_line(d));
  if (answer.empty()) return;
  // 5., 6.
  float figure = static_cast<float>(text_to_number(answer));
  s.io_text = "YOU MUST BE OFF in" + number_to_text(figure) + " minutes!";
  show_line(d);
  s.io_text = "Please complete what you are doing within that time";
  show_line(d);
  // 7.
  s.logoff_at = seconds_since_midnight(d) + figure * 60.0f;
  d.allowance_enforced = true;
  d.time_warning_given = false;
  // 8., 9.
  s.io_text.clear();
  show_line(d);
  s.edit_buffer.clear();
  s.type_ahead.clear();
}

void toggle_snoop(Door& d) {
  Session& s = d.s;
  if (s.local_mode == 1) return;
  if (s.snoop != -1) {
    d.screen.move(24, 1);
    d.screen.set_cursor_visible(false);
    d.screen.write("SNOOP ON");
    d.screen.line_end();
    draw_status_line(d);
    s.snoop = -1;
  } else {
    s.snoop = s.flag_false;
    d.screen.clear_all();
    d.screen.set_cursor_visible(true);
  }
  redraw(d);
}

void sysop_chat(Door& d) {
  Session& s = d.s;
  if (s.local_mode == 1) return;  // no caller's line to chat over
  // Opening.
  s.chat_started_at = seconds_since_midnight(d);
  s.chat_time_left = s.logoff_at - s.chat_started_at;
  s.chat_saved_text = s.send_buffer;
  d.in_chat = true;
  s.stay_on_line = 0;
  s.send_buffer.clear();
  send_output(d);
  send_output(d);
  local_write(d, "SysOp - Hit ESC to exit chat mode");
  local_line_end(d);
  s.send_buffer = "Yo!  This is " + s.sysop_first_name + ",";
  send_output(d);
  // The loop: the caller's bytes first, then the carrier and the local keyboard.
  for (;;) {
    if (d.pending_keys) run_sysop_keys(d);
    s.chat_char.clear();
    if (modem_waiting(d)) {
      s.chat_char.assign(1, modem_read_byte(d));
    } else {
      check_carrier(d);
      // F10 is not noted while the chat runs: there is no second chat.
      if (!read_local_key(d, s.chat_char)) wait_for_input(d, 1000);
      if (s.chat_char.empty()) continue;
    }
    unsigned char c = static_cast<unsigned char>(s.chat_char[0]);
    if (c == 27) break;
    if (c == 8) {
      local_write(d, s.local_backspace);
      modem_write(d, s.remote_backspace);
    } else {
      if (c == 13) local_line_end(d);
      else local_write(d, s.chat_char);
      modem_write(d, s.chat_char);
    }
    if (c == 13) modem_write(d, s.line_feed);
  }
  // Closing: the caller has exactly the seconds left that they had when the chat began.
  d.in_chat = false;
  float now = seconds_since_midnight(d);
  s.logoff_at = now + s.chat_time_left;
  s.idle_deadline = now + 240;
  d.time_warning_given = false;
  d.idle_warning_given = false;
  s.send_buffer.clear();
  send_output(d);
  s.edit_buffer.clear();
  s.send_buffer = "Chat mode terminated";
  send_output(d);
  s.send_buffer = s.chat_saved_text;
  send_output(d);
}

}  // namespace vormica
