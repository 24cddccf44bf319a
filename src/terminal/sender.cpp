// Output requests, the sender and the ANSI color routine.
#include <string>

#include "base/failure.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

void append_decimal(std::string& out, int v) { out += std::to_string(v < 0 ? -v : v); }

void flush_pending(Terminal& t) {
  if (t.out_buf.empty()) return;
  // The bytes go out from a buffer of this call's own (a write that waits may end the door,
  // whose closing words come here again); the spare buffer takes out_buf's place meanwhile,
  // and the written one becomes the spare.
  std::string bytes;
  bytes.swap(t.out_buf);
  t.out_buf.swap(t.out_writing);
  modem_write(t, bytes);
  bytes.clear();
  t.out_writing.swap(bytes);
}

// Held requests are written once this many bytes have gathered.
constexpr size_t kHoldBytes = 65536;

void send_request(Terminal& t, bool clearing) {
  std::string& out = t.out_buf;
  t.last_request = {t.out_fg, t.out_back, t.out_bright, t.out_blink, t.stay_on_line == 1};
  // 1. Color.
  if (t.ansi_color) set_color(t, t.out_fg, t.out_back, t.out_blink, t.out_bright, t.local_mode);
  // 2. Form.
  bool line_form = true;
  if (t.stay_on_line == 1) {
    t.stay_on_line = 0;
    line_form = false;
  }
  bool positioned = t.out_row != 0 && t.out_col != 0;
  // 3. Local screen: the model is kept while it mirrors the line; it is drawn while someone
  // sees it.
  if (screen_mirrored(t)) {
    if (positioned) t.screen.move(t.out_row, t.out_col);
    t.screen.write(t.send_buffer);
    if (line_form) t.screen.line_end();
    if (screen_seen(t)) redraw(t);
  } else {
    // Not mirrored: the caller's screen is kept aside, for F9.
    ScreenModel& kept = t.caller_screen;
    if (positioned) kept.move(t.out_row, t.out_col);
    kept.write(t.send_buffer);
    if (line_form) kept.line_end();
  }
  // 4. Modem channel.
  if (!t.local_mode) {
    if (line_form) t.caller_at_line_start = true;
    else if (positioned || !t.send_buffer.empty()) t.caller_at_line_start = false;
    if (positioned) {
      out += "\x1b[";
      append_decimal(out, t.out_row);
      out += ';';
      append_decimal(out, t.out_col);
      out += 'H';
    }
    out += t.send_buffer;
    // Terminals of today take a form feed as a line feed: the clear also goes as ANSI's
    // erase-display and home, which terminals that clear on the form feed ignore.
    if (clearing) out += "\x1b[2J\x1b[H";
    if (line_form) out += '\r';
    if (t.ansi_color) out += t.ansi_reset;
    if (line_form && t.remote_line_feed) out += t.line_feed;
    // The carrier is looked at when bytes have gone out; held requests wait for their write.
    if (!t.hold_output || out.size() >= kHoldBytes) {
      flush_pending(t);
      check_carrier_after_write(t);
    }
  }
  if (line_form) {
    if (clearing) start_page(t);
    else t.line_count += 1;
  }
  // 5. Pause. The prompt and what came before it go out before the door waits for the answer:
  // every wait for input writes what is held first. An answer already typed is taken without
  // a wait, and what is held stays held.
  if (t.line_count >= t.page_lines) more_prompt(t);
  // 6.
  t.stay_on_line = 0;
}

}  // namespace

void set_color(Terminal& t, float& fg, float& back, float& blink, float& bright, float local) {
  // 1. Clash.
  if (fg == back) {
    back = 0;
    if (fg == 0) fg = 7;
  }
  int f = static_cast<int>(fg) & 7, b = static_cast<int>(back) & 7;
  // 2., 3. Local screen.
  int index = f + (bright == 1 ? 8 : 0) + (blink == 1 ? 16 : 0);
  t.screen.set_color(static_cast<int>(t.color_map[index]), static_cast<int>(t.color_map[b]));
  t.caller_screen.set_color(static_cast<int>(t.color_map[index]), static_cast<int>(t.color_map[b]));
  // 4.-6. The sequence for the caller.
  if (local != 1) {
    char seq[] = {'\x1b', '[', '3', static_cast<char>('0' + f), ';', '4', static_cast<char>('0' + b),
                  ';', '5', ';', '1', 'm'};
    size_t n = 7;
    if (blink == 1) n += 2;
    if (bright == 1) {
      seq[n] = ';';
      seq[n + 1] = '1';
      n += 2;
    }
    seq[n++] = 'm';
    t.out_buf.append(seq, n);
  }
  blink = 0;
  bright = 0;
}

void flush_output(Terminal& t) { flush_pending(t); }

void start_caller_line(Terminal& t) {
  if (t.local_mode || t.caller_at_line_start) return;
  t.out_row = t.out_col = 0;
  t.send_buffer.clear();
  t.stay_on_line = 0;
  send_output(t);
}

void send_output(Terminal& t) { send_request(t, false); }

void show_line(Terminal& t) {
  t.send_buffer = t.io_text;
  t.stay_on_line = 0;
  send_request(t, t.io_text == "\f");
  t.out_row = 0;
  t.out_col = 0;
}

void show(Terminal& t) {
  t.send_buffer = t.io_text;
  t.stay_on_line = 1;
  send_request(t, false);
  t.out_row = 0;
  t.out_col = 0;
}

void clear_screen(Terminal& t) {
  t.io_text = "\f";
  show_line(t);
}

}  // namespace vormica
