// BBSDEV.DRP: nineteen lines of UTF-8 text, one value each. The door reads the caller's name,
// the line, the screen, the emulation, the time of logoff, the character set, the node and the
// operator's display; the user key is kept for the record. A value the door cannot act on (a
// version it does not read, a line it cannot use, a time it cannot read) stops it with a
// message naming the line, rather than a guess.
#include <cmath>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/text.h"
#include "dropfiles/dropfiles.h"

namespace vormica {

namespace {

[[noreturn]] void bad_line(int n, const std::string& why) {
  throw plain_failure(kIllegalFunctionCall, "BBSDEV.DRP line " + std::to_string(n) + " " + why);
}

// A whole number of up to `digits` digits, or -1.
long whole_number(const std::string& t, size_t digits) {
  if (t.empty() || t.size() > digits) return -1;
  long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long days_from_civil(long y, long m, long d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970 UTC, or -1 when the text is not that.
double utc_time_in(const std::string& t) {
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':' || (t[19] != 'Z' && t[19] != 'z'))
    return -1;
  long y = whole_number(t.substr(0, 4), 4), mo = whole_number(t.substr(5, 2), 2),
       d = whole_number(t.substr(8, 2), 2), h = whole_number(t.substr(11, 2), 2),
       mi = whole_number(t.substr(14, 2), 2), s = whole_number(t.substr(17, 2), 2);
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 60)
    return -1;
  return static_cast<double>(days_from_civil(y, mo, d)) * 86400.0 +
         static_cast<double>(h * 3600 + mi * 60 + s);
}

bool yes(const std::string& t) { return t == "Y" || t == "y"; }

}  // namespace

DropFile read_bbsdev_drp(FileSystem& files, const std::string& path, const CommandLine& cmd) {
  DropFile s;
  // Lines 1 to 12 carry what the door must know; 13 to 19 are read where the file has them,
  // and lines a later version adds after them are not read.
  auto line = read_drop_lines(files, path, 12, 7);
  if (line[0].starts_with("\xEF\xBB\xBF")) line[0].erase(0, 3);  // a byte-order mark
  auto at = [&](int n) { return n <= static_cast<int>(line.size()) ? trim(line[n - 1]) : ""; };

  // Line 1: the version: 1.x; a later major version may mean anything.
  std::string version = at(1);
  if (!version.starts_with("1") || (version.size() > 1 && version[1] != '.'))
    bad_line(1, "is version " + version + "; the door reads version 1");

  // Lines 2 and 3: the line, and what names it.
  std::string kind = upper_ascii(at(2)), param = at(3);
  s.baud_rate = "38400";
  s.line_handle = -1;
  if (kind == "LOCAL") {
    s.comm_type = 0;  // the sysop's console, unless DOOR.DEF says STDIO
    s.baud_rate = "0";
  } else if (kind == "STDIO") {
    s.comm_type = 1;  // no descriptor: standard I/O, without telnet
  } else if (kind == "SOCKET" || kind == "SERIAL") {
    s.comm_type = kind == "SOCKET" ? 2 : 1;
    s.line_handle = handle_in(param);
    if (s.line_handle < 0) bad_line(3, "names no descriptor for the " + at(2) + " line: " + param);
  } else if (kind == "WINSERIAL" || kind == "UART" || kind == "FOSSIL") {
    bad_line(2, "asks for a " + at(2) + " line, which the door cannot use here");
  } else {
    bad_line(2, "names no line the door knows: " + at(2));
  }

  // Lines 4 and 5: the caller: the name in CP437 (a letter without a CP437 form is dropped), and
  // the board's key, kept as written.
  s.caller_name = trim(utf8_to_cp437(at(4)));
  s.user_key = at(5);

  // Lines 6 and 7: the screen: columns, then rows (a value out of range is dropped when chosen).
  long cols = whole_number(at(6), 5), rows = whole_number(at(7), 5);
  if (cols > 0 && rows > 0) {
    s.cols = static_cast<int>(cols);
    s.rows = static_cast<int>(rows);
    s.size_from = Origin::kBbsdevDrp;
  }

  // Lines 8 and 9: ANSI or RIP is color.
  s.graphics_mode = yes(at(8)) || yes(at(9)) ? ColorMode::kAnsi : ColorMode::kPlain;
  s.eight_bit = -1;

  // Line 11: the time of logoff, in UTC; empty: none.
  std::string logoff = at(11);
  if (!logoff.empty()) {
    s.logoff_at = utc_time_in(logoff);
    if (s.logoff_at < 0) bad_line(11, "is not a time of logoff (YYYY-MM-DDTHH:MM:SSZ): " + logoff);
  }

  // Line 12: the character set of the caller's terminal.
  s.charset_word = at(12);

  // Line 18: the node shown on the status line, where the command line named none.
  if (!cmd.node_given) {
    long node = whole_number(at(18), 5);
    if (node >= 1) s.node_id = number_to_text(static_cast<double>(node));
  }
  // Line 19: whether the sysop's display is wanted; shown unless the board says N.
  s.snoop = upper_ascii(at(19)) == "N" ? 0 : -1;
  return s;
}

}  // namespace vormica
