// The color offer to a caller whose board session is plain text on an 8-bit line.
#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

constexpr Request kOffer[] = {
    {3, 0, 0, 0, ""},
    {-1, 0, 0, 0, "Your color selection mode indicates that in the main BBS you prefer plain"},
    {-1, 0, 0, 0, "ASCII text. Color is RECOMMENDED for this door.  You may change to color"},
    {-1, 0, 0, 0, "mode inside this door (affects this door only and this session only)"},
    {4, 0, 0, 0, ""},
    {-1, 1, 0, 0, "Your system is capable of supporting `color' use IF this paragraph is"},
    {-1, 1, 0, 0, "a different color than the last  -- or if the question below blinks."},
    {-1, 0, 0, 0, ""},
    {7, 0, 0, 0, "      Use COLOR (Y/N)? ", Routine::kShow, {}, /*blink=*/1},
};

}  // namespace

void offer_color(Door& d) {
  Caller& c = d.caller;
  if (c.graphics_mode == ColorMode::kAnsi) return;  // color already
  if (c.eight_bit != -1) return;                    // no offer on a 7-bit line
  c.saved_graphics_mode = c.graphics_mode;
  c.graphics_mode = ColorMode::kAnsi;
  // The offer itself goes out in color. The allowance counts again from the offer.
  start_allowance(d.sysop, d.clock, d.config);
  set_ansi_color(d.term, c);
  play(d, kOffer);
  const std::string r = read_reply(d.term);
  if (r == "Y" || r == "y") c.graphics_mode = ColorMode::kAnsi;
  else c.graphics_mode = c.saved_graphics_mode;
}

}  // namespace vormica
