// Output requests, the sender and the ANSI color routine.
#include <string>
#include <utility>

#include "base/failure.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

void append_decimal(Outgoing& out, int v) { out += std::to_string(v < 0 ? -v : v); }

void flush_pending(Terminal& t) {
  if (t.outgoing.empty()) return;
  // The bytes go out from a buffer of this call's own (a write that waits may end the door,
  // whose closing words come here again); the spare buffer takes their place meanwhile,
  // and the written one becomes the spare.
  std::string bytes = t.outgoing.take();
  modem_write(t, bytes);
  t.outgoing.give_back(std::move(bytes));
}

// Held requests are written once this many bytes have gathered.
constexpr size_t kHoldBytes = 65536;

// Puts the pen in force on both screens and, unless the session is local, into the caller's
// bytes; the bright and blink it carried are spent.
void put_color(Terminal& t) {
  auto& [fg, back, bright, blink] = t.look;
  // A foreground on its own background would not show: the background goes black, and black
  // on black becomes white on black.
  if (fg == back) {
    back = 0;
    if (fg == 0) fg = 7;
  }
  int f = fg & 7, b = back & 7;
  // The local screen takes the PC's color order, through the color map.
  int index = f + (bright ? 8 : 0) + (blink ? 16 : 0);
  set_view_color(t, t.color_map[index], t.color_map[b]);
  // The caller's sequence: foreground and background, then blink (5) and bold (1) when on.
  if (t.local_mode != 1) {
    char seq[] = {'\x1b',
                  '[',
                  '3',
                  static_cast<char>('0' + f),
                  ';',
                  '4',
                  static_cast<char>('0' + b),
                  ';',
                  '5',
                  ';',
                  '1',
                  'm'};
    size_t n = 7;
    if (blink) n += 2;
    if (bright) {
      seq[n] = ';';
      seq[n + 1] = '1';
      n += 2;
    }
    seq[n++] = 'm';
    t.outgoing += std::string_view(seq, n);
  }
  // Bright and blink are for one request; the colors stay in force.
  blink = false;
  bright = false;
}

// One output request: `text` in the pen in force, at the position in force (when placed), ending
// its line unless `stay`; `clearing` sends the clear of the caller's screen after it and starts a
// new page.
void send_request(Terminal& t, std::string_view text, bool stay, bool clearing) {
  Outgoing& out = t.outgoing;
  if (t.ansi_color == 1) put_color(t);
  const bool line_form = !stay;
  const bool positioned = t.place.placed();
  // The local screen's model is kept while it mirrors the line, and drawn while someone sees
  // it; otherwise the caller's screen is kept aside, for F9.
  ScreenModel& m = caller_model(t);
  if (positioned) m.move(t.place.row, t.place.col);
  m.write(text);
  if (line_form) m.line_end();
  show_caller_view(t);
  if (t.local_mode != 1) {
    if (line_form) t.caller_at_line_start = true;
    else if (positioned || !text.empty()) t.caller_at_line_start = false;
    if (positioned) {
      out += "\x1b[";
      append_decimal(out, t.place.row);
      out += ';';
      append_decimal(out, t.place.col);
      out += 'H';
    }
    out += text;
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
  // A full page waits at the more-prompt. The prompt and what came before it go out before
  // the door waits for the answer: every wait for input writes what is held first. An answer
  // already typed is taken without a wait, and what is held stays held.
  if (t.line_count >= t.page_lines) more_prompt(t);
}

// A request placed by its pen: the position holds for the length of the request, so that the
// more-prompt it may run (and the line end of its answer) comes at the same place.
void send_placed(Terminal& t, std::string_view text, const Pen& pen, bool stay, bool clearing) {
  if (pen.fg >= 0) t.look.fg = pen.fg;
  if (pen.back >= 0) t.look.back = pen.back;
  if (pen.bright) t.look.bright = true;
  if (pen.blink) t.look.blink = true;
  t.place = {static_cast<int16_t>(pen.row), static_cast<int16_t>(pen.col)};
  send_request(t, text, stay, clearing);
  t.place = {};
}

}  // namespace

void flush_output(Terminal& t) { flush_pending(t); }

void start_caller_line(Terminal& t) {
  if (t.local_mode == 1 || t.caller_at_line_start) return;
  show_line(t, "");
}

void send_output(Terminal& t, std::string_view text, bool stay) {
  send_request(t, text, stay, false);
}

// A line of a single form feed is the clear of the screen (a page break in a listed file
// clears the caller's screen as clear_screen does).
void show_line(Terminal& t, std::string_view text, const Pen& pen) {
  send_placed(t, text, pen, false, text == "\f");
}

void show(Terminal& t, std::string_view text, const Pen& pen) {
  send_placed(t, text, pen, true, false);
}

void clear_screen(Terminal& t, const Pen& pen) {
  send_placed(t, "\f", {.fg = pen.fg, .back = pen.back, .bright = pen.bright, .blink = pen.blink},
              false, true);
}

}  // namespace vormica
