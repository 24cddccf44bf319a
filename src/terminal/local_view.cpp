// The local screen: the mirrored screen and the caller's screen kept aside.
#include "terminal/terminal.h"

namespace vormica {

// ---- The local screen ----

void redraw(Terminal& t) {
  if (t.p->display) t.p->display->draw(t.screen);
}

bool screen_mirrored(const Terminal& t) { return t.local_mode || t.snoop != 0; }

ScreenModel& caller_model(Terminal& t) { return screen_mirrored(t) ? t.screen : t.caller_screen; }

bool screen_seen(const Terminal& t) {
  if (t.local_mode || t.watched) return true;
  return t.snoop != 0 && t.p->display && !t.p->display->headless();
}

void show_caller_view(Terminal& t) {
  if (screen_mirrored(t) && screen_seen(t)) redraw(t);
}

void keep_aside(Terminal& t, std::string_view bytes) {
  if (!screen_mirrored(t)) t.caller_screen.write(bytes);
}

void keep_aside_line_end(Terminal& t) {
  if (!screen_mirrored(t)) t.caller_screen.line_end();
}

void set_view_color(Terminal& t, uint8_t fg, uint8_t bg) {
  t.screen.set_color(fg, bg);
  t.caller_screen.set_color(fg, bg);
}

void mirror_kept_screen(Terminal& t) { t.screen.take_text_area(t.caller_screen); }

void keep_screen_aside(Terminal& t) { t.caller_screen = t.screen; }

void local_write(Terminal& t, std::string_view bytes) {
  t.screen.write(bytes);
  redraw(t);
}

void local_line_end(Terminal& t) {
  t.screen.line_end();
  redraw(t);
}

void local_message(Terminal& t, std::string_view text) {
  t.screen.write(text);
  t.screen.line_end();
  redraw(t);
  if (t.p->display) t.p->display->startup_message(text);
}

}  // namespace vormica
