// The terminal's constants: the color map and the control texts.
#include "terminal/terminal.h"

namespace vormica {

void init_session(Terminal& t) {
  t.place = {};
  // Entry i is i with its bits 0 and 2 exchanged: ANSI color order to the PC's.
  for (int i = 0; i < 32; ++i)
    t.color_map[i] = static_cast<uint8_t>((i & ~5) | ((i & 1) << 2) | ((i & 4) >> 2));
}

void build_control_texts(Terminal& t) {
  t.remote_line_feed = true;
  t.carriage_return = "\r";
  t.line_feed = "\n";
  t.local_backspace = "\x1d \x1d";  // cursor left, blank, cursor left on the local screen
  t.remote_backspace = "\b \b";
  t.ansi_reset = "\x1b[0m";
}

}  // namespace vormica
