// Screens as data: one routine plays the tables of output requests.
#include "profiles/screens.h"

#include "terminal/terminal.h"

namespace vormica {

namespace {

// Sends `text` as request r.
void send(Terminal& t, const Request& r, std::string_view text) {
  const Pen pen = pen_of(r);
  if (r.routine == Routine::kClear) {
    clear_screen(t, pen);
  } else if (r.routine == Routine::kShow) {
    show(t, text, pen);
  } else {
    show_line(t, text, pen);
  }
}

void build_into(std::string& t, const Door& d, const TextLine& l) {
  t.assign(l.head);
  if (l.a) t += text_of(d, l.a);
  t += l.mid;
  if (l.b) t += text_of(d, l.b);
}

}  // namespace

Pen pen_of(const Request& r) {
  return {.fg = r.fg, .bright = r.bright != 0, .blink = r.blink != 0, .row = r.row, .col = r.col};
}

void play(Door& d, const Request& r) {
  if (!r.before) {
    send(d.term, r, r.text);
    return;
  }
  send(d.term, r, text_of(d, r.before) + r.text);
}

void play(Door& d, const Request& r, const TextLine& l) { send(d.term, r, build(d, l)); }

void play(Door& d, std::span<const Request> screen) {
  for (const Request& r : screen) play(d, r);
}

const std::string& text_of(const Door& d, Field f) {
  if (f.caller) return d.caller.*f.caller;
  if (f.answer) return d.answers.*f.answer;
  return d.viewer.*f.viewer;
}

std::string build(const Door& d, const TextLine& l) {
  std::string t;
  build_into(t, d, l);
  return t;
}

std::string profile_file_name(std::string_view last_name) {
  return std::string(last_name) + ".DAT";
}

bool refused_view_name(std::string_view name) {
  return name.find_first_of(std::string_view(":\\/\0", 4)) != std::string_view::npos;
}

}  // namespace vormica
