// DOOR.SYS and DOOR32.SYS, the drop files of today's boards. Both are text files; NULs read
// as blanks, and values are taken without the blanks around them.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/numbers.h"
#include "base/text.h"
#include "dropfiles/dropfiles.h"
#include "platform/files.h"

namespace vormica {

std::vector<std::string> read_drop_lines(FileSystem& files, const std::string& path, size_t wanted,
                                         size_t optional) {
  auto f = files.open_read(path);
  LineReader reader(*f);
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < wanted + optional && reader.next(line)) {
    for (char& c : line)
      if (c == '\0') c = ' ';
    lines.push_back(line);
  }
  if (lines.size() < wanted) throw Failure(kInputPastEnd, "drop file ended early");
  return lines;
}

// Minutes left: a count of whole minutes; none when the line holds no number from 0 up.
std::optional<float> minutes_in(const std::string& t) {
  std::string v = trim(t);
  if (v.empty() || v[0] < '0' || v[0] > '9') return std::nullopt;
  return std::floor(number_in(v));
}

namespace {

// DOOR32.SYS's time left: minutes, or seconds from a board that writes seconds (more than
// 1440, the minutes of a day, cannot be minutes).
std::optional<float> door32_minutes_in(const std::string& t) {
  std::optional<float> v = minutes_in(t);
  if (v && *v > 1440) return std::floor(*v / 60);
  return v;
}

}  // namespace

// An emulation written as a word that means color: ANSI, AVT, AVATAR or RIP at its start, in
// any letter case.
bool color_word(const std::string& t) {
  std::string v = upper_ascii(trim(t));
  for (const char* w : {"ANSI", "AVT", "AVATAR", "RIP"})
    if (v.starts_with(w)) return true;
  return false;
}

// A descriptor number, or -1 when the text is none (boards write -1 under standard I/O).
int handle_in(const std::string& t) {
  std::string v = trim(t);
  if (v.empty() || v[0] < '0' || v[0] > '9') return -1;
  double h = text_to_number(v);
  if (h != std::floor(h) || h > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(h);
}

DropFile read_door_sys(FileSystem& files, const std::string& path, const CommandLine&) {
  DropFile s;
  // The 52-line file and its 31-line short form carry all that is used within 20 lines; line
  // 21, the screen length, where there is one.
  auto line = read_drop_lines(files, path, 20, 1);
  auto at = [&](int n) { return trim(line[n - 1]); };
  std::string port = upper_ascii(at(1));
  s.baud_rate = at(2);
  if (port == "COM0:" || port == "COM0") s.baud_rate = "0";  // a local session
  s.eight_bit = number_in(at(3)) == 7 ? 0 : -1;
  s.snoop = upper_ascii(at(6)) == "Y" ? -1 : 0;
  s.caller_name = at(10);
  s.board_minutes_left = minutes_in(at(19));
  std::string mode = upper_ascii(at(20));
  s.graphics_mode = mode == "GR" || color_word(mode) ? ColorMode::kAnsi : ColorMode::kPlain;
  if (mode == "7E") s.eight_bit = 0;
  if (line.size() > 20) {
    std::string rows = at(21);
    if (!rows.empty() && rows[0] >= '1' && rows[0] <= '9' && rows.size() <= 4) {
      s.rows = static_cast<int>(number_in(rows));
      s.size_from = Origin::kDoorSys;
    }
  }
  return s;
}

DropFile read_door32_sys(FileSystem& files, const std::string& path, const CommandLine& cmd) {
  DropFile s;
  // Line 11, the node, is missing from some boards' files.
  auto line = read_drop_lines(files, path, 10, 1);
  auto at = [&](int n) { return trim(line[n - 1]); };
  s.comm_type = std::floor(number_in(at(1)));
  s.line_handle = handle_in(at(2));
  s.baud_rate = at(3);
  s.caller_name = at(6);
  s.board_minutes_left = door32_minutes_in(at(9));
  s.graphics_mode =
      number_in(at(10)) >= 1 || color_word(at(10)) ? ColorMode::kAnsi : ColorMode::kPlain;
  s.eight_bit = -1;
  s.snoop = -1;
  // The node shown on the status line, where the command line named none.
  if (line.size() > 10 && !cmd.node_given) {
    float node = std::floor(number_in(at(11)));
    if (node >= 1) s.node_id = number_to_text(node);
  }
  return s;
}

}  // namespace vormica
