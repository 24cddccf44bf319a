// Screens as data: one routine plays the tables of output requests.
#include "profiles/screens.h"

#include "terminal/terminal.h"

namespace vormica {

namespace {

void send(Terminal& s, const Request& r, std::string text) {
  if (r.fg >= 0) s.out_fg = static_cast<float>(r.fg);
  if (r.bright) s.out_bright = 1;
  if (r.blink) s.out_blink = 1;
  if (r.routine == Routine::kClear) {
    clear_screen(s);
    return;
  }
  s.out_row = static_cast<int16_t>(r.row);
  s.out_col = static_cast<int16_t>(r.col);
  s.io_text = std::move(text);
  if (r.routine == Routine::kShow) show(s);
  else show_line(s);
}

}  // namespace

void play(Door& d, const Request& r) {
  send(d.term, r, r.before ? text_of(d, r.before) + r.text : std::string(r.text));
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
  std::string t = l.head;
  if (l.a) t += text_of(d, l.a);
  t += l.mid;
  if (l.b) t += text_of(d, l.b);
  return t;
}

std::string profile_file_name(std::string_view last_name) {
  return std::string(last_name) + ".DAT";
}

bool refused_view_name(std::string_view name) {
  return name.find_first_of(std::string_view(":\\/\0", 4)) != std::string_view::npos;
}

}  // namespace vormica
