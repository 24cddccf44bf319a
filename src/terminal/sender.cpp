// Output requests, the sender and the ANSI color routine.
#include <string>

#include "platform/failure.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

void append_decimal(std::string& out, int v) { out += std::to_string(v < 0 ? -v : v); }

void flush_pending(Door& d) {
  std::string& out = d.out_buf;
  if (!out.empty()) {
    std::string bytes;
    bytes.swap(out);
    modem_write(d, bytes);
  }
}

// Held requests are written once this many bytes have gathered.
constexpr size_t kHoldBytes = 4096;

void send_request(Door& d, bool clearing) {
  Session& s = d.s;
  std::string& out = d.out_buf;
  // 1. Color.
  if (s.ansi_color == 1) set_color(d, s.out_fg, s.out_back, s.out_blink, s.out_bright, s.local_mode);
  // 2. Form.
  bool line_form = true;
  if (s.stay_on_line == 1) {
    s.stay_on_line = 0;
    line_form = false;
  }
  bool positioned = s.out_row != 0 && s.out_col != 0;
  // 3. Local screen.
  if (s.local_mode == 1 || s.snoop != 0) {
    if (positioned) d.screen.move(s.out_row, s.out_col);
    d.screen.write(s.send_buffer);
    if (line_form) d.screen.line_end();
    redraw(d);
  }
  // 4. Modem channel.
  if (s.local_mode != 1) {
    if (positioned) {
      out += "\x1b[";
      append_decimal(out, s.out_row);
      out += ';';
      append_decimal(out, s.out_col);
      out += 'H';
    }
    out += s.send_buffer;
    if (line_form) out += '\r';
    if (s.ansi_color == 1) out += s.ansi_reset;
    if (line_form && s.remote_line_feed == 1) out += s.line_feed;
    // The carrier is looked at when bytes have gone out; held requests wait for their write.
    if (!d.hold_output || out.size() >= kHoldBytes) {
      flush_pending(d);
      check_carrier(d);
    }
  }
  if (line_form) {
    if (clearing) s.line_count = 0;
    else s.line_count += 1;
  }
  // 5. Pause. The prompt and what came before it go out before the door waits for the answer.
  if (s.line_count >= 23) {
    bool held = d.hold_output;
    d.hold_output = false;
    more_prompt(d);
    d.hold_output = held;
  }
  // 6.
  s.stay_on_line = 0;
}

}  // namespace

void set_color(Door& d, float& fg, float& back, float& blink, float& bright, float local) {
  // 1. Clash.
  if (fg == back) {
    back = 0;
    if (fg == 0) fg = 7;
  }
  int f = static_cast<int>(fg) & 7, b = static_cast<int>(back) & 7;
  // 2., 3. Local screen.
  int index = f + (bright == 1 ? 8 : 0) + (blink == 1 ? 16 : 0);
  d.screen.set_color(static_cast<int>(d.s.color_map[index]), static_cast<int>(d.s.color_map[b]));
  // 4.-6. The sequence for the caller.
  if (local != 1) {
    std::string& out = d.out_buf;
    out += "\x1b[3";
    out += static_cast<char>('0' + f);
    out += ";4";
    out += static_cast<char>('0' + b);
    if (blink == 1) out += ";5";
    if (bright == 1) out += ";1";
    out += 'm';
  }
  blink = 0;
  bright = 0;
}

void flush_output(Door& d) { flush_pending(d); }

void send_output(Door& d) { send_request(d, false); }

void show_line(Door& d) {
  d.s.send_buffer = d.s.io_text;
  d.s.stay_on_line = 0;
  send_request(d, d.s.io_text == "\f");
  d.s.out_row = 0;
  d.s.out_col = 0;
}

void show(Door& d) {
  d.s.send_buffer = d.s.io_text;
  d.s.stay_on_line = 1;
  send_request(d, false);
  d.s.out_row = 0;
  d.s.out_col = 0;
}

void clear_screen(Door& d) {
  d.s.io_text = "\f";
  show_line(d);
}

}  // namespace vormica
