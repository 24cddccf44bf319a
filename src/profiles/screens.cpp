#include "profiles/screens.h"

#include "terminal/terminal.h"

namespace vormica {

namespace {

void send(Door& d, const Request& r, std::string text) {
  Session& s = d.s;
  if (r.fg >= 0) s.out_fg = static_cast<float>(r.fg);
  if (r.bright) s.out_bright = 1;
  if (r.blink) s.out_blink = 1;
  if (r.routine == Routine::kClear) {
    clear_screen(d);
    return;
  }
  s.out_row = static_cast<int16_t>(r.row);
  s.out_col = static_cast<int16_t>(r.col);
  s.io_text = std::move(text);
  if (r.routine == Routine::kShow) show(d);
  else show_line(d);
}

}  // namespace

void play(Door& d, const Request& r) {
  send(d, r, r.before ? d.s.*r.before + r.text : std::string(r.text));
}

void play(Door& d, const Request& r, const TextLine& l) { send(d, r, build(d.s, l)); }

void play(Door& d, std::span<const Request> screen) {
  for (const Request& r : screen) play(d, r);
}

std::string build(const Session& s, const TextLine& l) {
  std::string t = l.head;
  if (l.a) t += s.*l.a;
  t += l.mid;
  if (l.b) t += s.*l.b;
  return t;
}

bool refused_view_name(std::string_view name) {
  return name.find_first_of(std::string_view(":\\/\0", 4)) != std::string_view::npos;
}

}  // namespace vormica
