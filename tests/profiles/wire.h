// The bytes an ANSI caller receives for each kind of output request, to spell out expected
// screens, and a small harness around ReadyDoor for the profiles tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/failure.h"
#include "support/fakes.h"

namespace vormica::testing::wire {

inline const std::string kReset = "\x1b[0m";

inline std::string sgr(int fg, bool bright = false, bool blink = false, int back = 0) {
  std::string s = "\x1b[3" + std::to_string(fg) + ";4" + std::to_string(back);
  if (blink) s += ";5";
  if (bright) s += ";1";
  return s + "m";
}

inline std::string at(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// show_line: color, position, text, CR, reset, LF.
inline std::string line(int fg, bool bright, int row, int col, const std::string& text) {
  return sgr(fg, bright) + (row ? at(row, col) : "") + text + "\r" + kReset + "\n";
}
inline std::string line(int fg, bool bright, const std::string& text) {
  return line(fg, bright, 0, 0, text);
}
// show: color, position, text, reset; the cursor stays.
inline std::string stay(int fg, bool bright, int row, int col, const std::string& text) {
  return sgr(fg, bright) + (row ? at(row, col) : "") + text + kReset;
}
// clear_screen: the form feed, then erase-display and home for terminals that do not clear on it.
inline std::string clear(int fg) { return line(fg, false, "\f\x1b[2J\x1b[H"); }
// A reply as the line input echoes it: its characters, then the line end in the color in force.
inline std::string reply(const std::string& typed, int fg) { return typed + line(fg, false, ""); }
inline std::string press_enter() { return line(6, true, 24, 27, "PRESS <ENTER> TO CONTINUE"); }

inline std::string title() { return line(7, true, 2, 30, "The Vormica"); }

// The menu screen, drawn from a cleared screen in the color `fg` left in force.
inline std::string menu(int fg) {
  return clear(fg) + line(7, true, 2, 30, "The Vormica") + line(2, true, "") +
         line(2, false, 5, 26, "A)  Enter Your Personal Data") + line(3, true, "") +
         line(3, false, 6, 26, "B)  View Other Callers Data") + line(2, true, "") +
         line(2, false, 7, 26, "C)  Delete Your Old Data") + line(3, true, "") +
         line(3, false, 8, 26, "D)  Return to the BBS") + line(7, true, "") +
         stay(7, false, 10, 30, "Select a Letter:");
}

// The viewer's prompt, drawn from a cleared screen.
inline std::string viewer_prompt(int fg) {
  return clear(fg) +
         stay(7, true, 5, 3, "To view a Profile, Enter the Last Name of a Caller or (Q)uit :");
}

// Runs `body` on a door until the door ends (the caller hangs up when the script runs out).
inline void run(ReadyDoor& od, const std::function<void(Door&)>& body) {
  try {
    body(*od.d);
  } catch (const DoorEnd&) {
  }
}

}  // namespace vormica::testing::wire
