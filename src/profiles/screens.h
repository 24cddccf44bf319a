// Screens as data: each screen of the application is a fixed sequence of output requests,
// written as a table and played by one routine.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "session/session.h"

namespace vormica {

using SessionText = std::string Session::*;

enum class Routine { kShowLine, kShow, kClear };

// One output request: what is set before it, where it goes, its text and its routine.
struct Request {
  int fg;          // out_fg, or -1 to leave the color in force
  int bright;      // 1: out_bright := 1 for this request
  int row, col;    // 0: not positioned
  const char* text;
  Routine routine = Routine::kShowLine;
  SessionText before = nullptr;  // a session text put in front of `text`
  int blink = 0;                 // 1: out_blink := 1 for this request
};

inline constexpr Request kClear{-1, 0, 0, 0, "", Routine::kClear};
inline constexpr Request kTitle{7, 1, 2, 30, "The Vormica"};

// A line built of session texts: head + *a + mid + *b (a missing field adds nothing).
struct TextLine {
  const char* head;
  SessionText a = nullptr;
  const char* mid = "";
  SessionText b = nullptr;
};

std::string build(const Session& s, const TextLine& l);

void play(Door& d, const Request& r);
void play(Door& d, std::span<const Request> screen);
// Plays `r` with the text of `l` in place of its own.
void play(Door& d, const Request& r, const TextLine& l);

// True when a name typed at the viewer cannot name a profile file in the working directory
// (a drive or directory part, or a NUL), so no file is touched for it.
bool refused_view_name(std::string_view name);

}  // namespace vormica
