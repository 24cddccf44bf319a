// Screens as data: each screen of the application is a fixed sequence of output requests,
// written as a table and played by one routine.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "record/record.h"
#include "terminal/terminal.h"

namespace vormica {

// A text of the session that a screen shows: a field of the caller, the answers or the viewer.
struct Field {
  std::string Caller::*caller = nullptr;
  std::string Answers::*answer = nullptr;
  std::string Viewer::*viewer = nullptr;
  constexpr Field() = default;
  constexpr Field(std::string Caller::*f) : caller(f) {}
  constexpr Field(std::string Answers::*f) : answer(f) {}
  constexpr Field(std::string Viewer::*f) : viewer(f) {}
  explicit constexpr operator bool() const { return caller || answer || viewer; }
};

// The field's text in this door.
const std::string& text_of(const Door& d, Field f);

enum class Routine { kShowLine, kShow, kClear };

// One output request: its pen, its text and its routine.
struct Request {
  int fg;        // the foreground from here on, or -1 to leave the color in force
  int bright;    // 1: bright for this request
  int row, col;  // 0: not positioned
  const char* text;
  Routine routine = Routine::kShowLine;
  Field before = {};  // a session text put in front of `text`
  int blink = 0;      // 1: blinking for this request
};

// The pen request r is drawn with.
Pen pen_of(const Request& r);

inline constexpr Request kClear{-1, 0, 0, 0, "", Routine::kClear};
inline constexpr Request kTitle{7, 1, 2, 30, "The Vormica"};

// A line built of session texts: head + *a + mid + *b (a missing field adds nothing).
struct TextLine {
  const char* head;
  Field a = {};
  const char* mid = "";
  Field b = {};
};

std::string build(const Door& d, const TextLine& l);

void play(Door& d, const Request& r);
void play(Door& d, std::span<const Request> screen);
// Plays `r` with the text of `l` in place of its own.
void play(Door& d, const Request& r, const TextLine& l);

// True when a name typed at the viewer cannot name a profile file in the working directory
// (a drive or directory part, or a NUL), so no file is touched for it.
bool refused_view_name(std::string_view name);

// The profile file of a last name.
std::string profile_file_name(std::string_view last_name);

}  // namespace vormica
