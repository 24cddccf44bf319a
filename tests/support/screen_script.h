// A bytes-in, screen-out script for the terminal routines: what the door is asked to show,
// what the caller types, and what must then be on the line and on the screen.
//
// One step a line; `#` starts a comment. Bytes are written with the escapes of golden.h
// (\e \r \n \t \\ \xNN, \s for a blank):
//   PEN <fg> [bright] [blink] [on <back>]   the pen of the requests that follow
//   AT <row>,<col>                          the place of the next request
//   SHOW <text>                             the text, then a line end
//   STAY <text>                             the text; the cursor stays after it
//   IN <bytes>                              caller bytes, arriving in a read of their own
//   REPLY <bytes>                           reads a reply; it must be these bytes
//   OUT <bytes>                             the bytes sent on the line since the last OUT
//   SCREEN <row>: <text>                    the row of the screen, trailing blanks trimmed
//   CURSOR <row>,<col>                      where the screen's cursor is
//   COLOR <row>,<col> <fg>/<bg> [blink]     the colors of one cell of the screen
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vormica::testing::screen_script {

struct Step {
  int number = 0;    // line number in the script, for messages
  std::string op;    // empty for a blank or comment line
  std::string rest;  // what follows the op and one blank, as written
  std::string raw;   // the whole line
};

inline std::vector<Step> parse(std::string_view text) {
  std::vector<Step> steps;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    Step s;
    s.number = ++number;
    s.raw = std::string(line);
    if (!line.empty() && line[0] != '#') {
      size_t blank = line.find(' ');
      s.op = std::string(line.substr(0, blank));
      if (blank != std::string_view::npos) s.rest = std::string(line.substr(blank + 1));
    }
    steps.push_back(std::move(s));
  }
  return steps;
}

// "<row>,<col>" at the start of `text`; the rest after one blank goes to `after`.
inline bool parse_place(std::string_view text, int& row, int& col, std::string* after = nullptr) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  size_t end = text.find(' ', comma);
  try {
    row = std::stoi(std::string(text.substr(0, comma)));
    col = std::stoi(std::string(text.substr(comma + 1, end - comma - 1)));
  } catch (const std::exception&) {
    return false;
  }
  if (after) *after = end == std::string_view::npos ? "" : std::string(text.substr(end + 1));
  return true;
}

}  // namespace vormica::testing::screen_script
