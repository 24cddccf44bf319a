// Screens as data: one routine plays the tables of output requests.
#include "profiles/screens.h"

#include "terminal/terminal.h"

namespace vormica {

namespace {

// Sends io_text, which the caller has set, as request r.
void send(Terminal& s, const Request& r) {
  if (r.fg >= 0) s.out_fg = static_cast<float>(r.fg);
  if (r.bright) s.out_bright = 1;
  if (r.blink) s.out_blink = 1;
  if (r.routine == Routine::kClear) {
    clear_screen(s);
    return;
  }
  s.out_row = static_cast<int16_t>(r.row);
  s.out_col = static_cast<int16_t>(r.col);
  if (r.routine == Routine::kShow) show(s);
  else show_line(s);
}

void build_into(std::string& t, const Door& d, const TextLine& l) {
  t.assign(l.head);
  if (l.a) t += text_of(d, l.a);
  t += l.mid;
  if (l.b) t += text_of(d, l.b);
}

}  // namespace

void play(Door& d, const Request& r) {
  std::string& t = d.term.io_text;
  t.clear();
  if (r.before) t = text_of(d, r.before);
  t += r.text;
  send(d.term, r);
}

// The text goes into io_text's own buffer: a listing's lines cost no allocation.
void play(Door& d, const Request& r, const TextLine& l) {
  build_into(d.term.io_text, d, l);
  send(d.term, r);
}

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
