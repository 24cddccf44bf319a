// The line input, the more-prompt, the carrier watch and the modem channel.
#include <string>

#include "platform/failure.h"
#include "sysop/sysop.h"
#include "terminal/numbers.h"
#include "terminal/terminal.h"

namespace vormica {

// ---- The modem channel ----

bool modem_waiting(Door& d) {
  if (!d.line) return false;
  if (d.line_pos < d.line_buf.size()) return true;
  d.line_buf.resize(4096);
  d.line_pos = 0;
  size_t n = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      n = d.line->read_some(d.line_buf.data(), d.line_buf.size());
      break;
    } catch (const Failure& f) {
      if (f.code != kDeviceIo) throw;
      n = 0;  // a device error: one retry, then go on as if nothing had come
    }
  }
  d.line_buf.resize(n);
  return n > 0;
}

char modem_read_byte(Door& d) {
  if (!modem_waiting(d)) return 0;
  return d.line_buf[d.line_pos++];
}

void modem_write(Door& d, std::string_view bytes) {
  if (!d.line || bytes.empty()) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      d.line->write_all(bytes);
      return;
    } catch (const Failure& f) {
      if (f.code != kDeviceIo) throw;  // a device error: one retry, then the next step
    }
  }
}

// ---- The local screen ----

void redraw(Door& d) {
  if (d.p.display) d.p.display->draw(d.screen);
}

void local_write(Door& d, std::string_view bytes) {
  d.screen.write(bytes);
  redraw(d);
}

void local_line_end(Door& d) {
  d.screen.line_end();
  redraw(d);
}

void local_message(Door& d, std::string_view text) {
  d.screen.write(text);
  d.screen.line_end();
  redraw(d);
  if (d.p.display) d.p.display->startup_message(text);
}

// ---- Waiting ----

void wait_for_input(Door& d, int timeout_ms) {
  int key_fd = d.p.keyboard ? d.p.keyboard->wait_fd() : -1;
  int line_fd = (d.line && d.s.local_mode != 1) ? d.line->wait_fd() : -1;
  // A local session is typed at the console: once that has gone, nothing can come.
  if (d.s.local_mode == 1 && key_fd < 0) throw DoorEnd{kExitNormal};
  if (d.p.terminate_signal && *d.p.terminate_signal) throw DoorEnd{kExitNormal};
  if (d.p.waiter) d.p.waiter->wait(key_fd, line_fd, timeout_ms);
  if (d.p.terminate_signal && *d.p.terminate_signal) throw DoorEnd{kExitNormal};
}

// ---- Carrier watch ----

void check_carrier(Door& d) {
  Session& s = d.s;
  if (s.local_mode == 1) return;
  bool hung_up = d.p.hangup_signal && *d.p.hangup_signal;
  if (!hung_up) {
    int msr = d.p.uart ? d.p.uart->read_modem_status(static_cast<int>(s.modem_status_port)) : 0;
    if (msr >= 128) return;
  }
  if (s.snoop != 0) {
    local_write(d, "(**CARRIER DROPPED**)");
    local_line_end(d);
  }
  throw DoorEnd{kExitNormal};
}

// ---- Line input ----

bool read_local_key(Door& d, std::string& text) {
  text.clear();
  Key k = d.p.keyboard ? d.p.keyboard->read_key() : Key::none();
  switch (k.kind) {
    case Key::kByte: text.assign(1, static_cast<char>(k.code)); break;
    case Key::kExtended: text = std::string(1, '\0') + static_cast<char>(k.code); break;
    case Key::kF8: note_sysop_key(d, SysopKey::kF8); break;
    case Key::kF9: note_sysop_key(d, SysopKey::kF9); break;
    case Key::kF10: note_sysop_key(d, SysopKey::kF10); break;
    case Key::kNone: return false;
  }
  return true;
}

namespace {

// Reads one key or modem byte into io_text (empty when none). Sysop keys run their handlers
// here, at the poll; then it returns true and the poll goes on with what arrives next.
bool take_key(Door& d) {
  Session& s = d.s;
  read_local_key(d, s.io_text);
  if (d.pending_keys) {
    run_sysop_keys(d);
    s.io_text.clear();
    return true;
  }
  if (s.io_text.empty() && s.local_mode != 1 && modem_waiting(d))
    s.io_text.assign(1, modem_read_byte(d));
  return false;
}

}  // namespace

void line_input(Door& d) {
  Session& s = d.s;
  // 1. Start.
  s.edit_buffer.clear();
  s.line_count = 0;
  s.more_answer.clear();
  // The inactivity limit counts from the start of the line and from every character taken.
  auto restart_idle = [&] {
    s.idle_deadline = seconds_since_midnight(d) +
                      60.0f * static_cast<float>(text_to_number(s.inactivity_minutes));
    d.idle_warning_given = false;
  };
  restart_idle();
  for (;;) {
    // 2. Poll.
    if (!s.type_ahead.empty()) {
      s.io_text.assign(1, s.type_ahead[0]);
      s.type_ahead.erase(0, 1);
    } else {
      // 3., 4.
      check_carrier(d);
      if (take_key(d)) continue;
      if (s.io_text.empty()) {
        enforce_limits(d);
        wait_for_input(d, ms_until_next_limit(d));
        continue;
      }
      restart_idle();
    }
    // 5. Enter.
    if (s.io_text == s.carriage_return) {
      s.stay_on_line = 0;
      s.send_buffer.clear();
      send_output(d);
      break;
    }
    // 6. Erase.
    if (s.io_text == "\b" || s.io_text == "\a") {
      if (s.edit_buffer.empty()) continue;
      s.edit_buffer.pop_back();
      local_write(d, s.local_backspace);
      if (s.local_mode != 1) modem_write(d, s.remote_backspace);
      continue;
    }
    // 7. Filter: bytes 32 to 128 inclusive are accepted.
    if (s.io_text.size() != 1) continue;
    unsigned char c = static_cast<unsigned char>(s.io_text[0]);
    if (c < 32 || c > 128) continue;
    // 8. Accept.
    if (s.local_mode == 1 || s.snoop != 0) local_write(d, s.io_text);
    if (s.local_mode != 1) modem_write(d, s.io_text);
    if (s.edit_buffer.size() > 254) continue;
    s.edit_buffer += s.io_text;
    s.send_buffer = s.io_text;
    s.stay_on_line = 1;
    check_carrier(d);
  }
  // 9. Split at the first semicolon.
  size_t p = s.edit_buffer.find(';');
  if (p != std::string::npos) {
    std::string rest = s.edit_buffer.substr(p + 1);
    s.edit_buffer.resize(p);
    for (char& ch : rest)
      if (ch == ';') ch = '\r';
    s.type_ahead += rest;
    s.type_ahead += '\r';
  }
  // 10.
  s.stay_on_line = 0;
}

void read_reply(Door& d) {
  line_input(d);
  d.s.io_text = d.s.edit_buffer;
}

void wait_enter(Door& d) {
  Session& s = d.s;
  s.out_fg = 6;
  s.out_bright = 1;
  s.out_row = 24;
  s.out_col = 27;
  s.io_text = "PRESS <ENTER> TO CONTINUE";
  show_line(d);
  read_reply(d);
}

// ---- More-prompt ----

void more_prompt(Door& d) {
  Session& s = d.s;
  float saved_fg = s.out_fg, saved_back = s.out_back;
  s.line_count = 0;
  s.out_fg = 4;
  s.out_back = 7;
  s.send_buffer = "[ENTER] to continue, [E] to end ";
  s.stay_on_line = 1;
  send_output(d);
  line_input(d);
  s.more_answer = s.edit_buffer;
  if (s.more_answer.find_first_of("eE") != std::string::npos) {
    s.more_answer = "Q";
    if (d.listing_active) d.listing_ended = true;
  }
  s.line_count = 0;
  s.out_fg = saved_fg;
  s.out_back = saved_back;
}

}  // namespace vormica
