// Golden files: what the door produced once, checked in and compared on every run.
//
// Bytes are written one text line per line of output (a break after each LF), with \e, \r,
// \n, \t, \\ and \xNN for the bytes that are not printable ASCII, so a changed text shows as a
// one-line diff. With VORMICA_UPDATE_GOLDEN=1 in the environment a test writes what the code
// produces now in place of the checked-in file and passes; review the diff before committing.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vormica::testing::golden {

inline bool updating() {
  const char* v = std::getenv("VORMICA_UPDATE_GOLDEN");
  return v && std::string_view(v) == "1";
}

// A path inside the source tree (VORMICA_SOURCE_DIR is set for every test binary).
inline std::string source_path(std::string_view relative) {
  return std::string(VORMICA_SOURCE_DIR) + "/" + std::string(relative);
}

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Bytes as escaped text on one line (no break after LF).
inline std::string escape(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : bytes) {
    switch (c) {
      case 0x1b: r += "\\e"; break;
      case '\r': r += "\\r"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\\': r += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          r += "\\x";
          r += hex[c >> 4];
          r += hex[c & 15];
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r;
}

// The bytes an escaped text stands for; \s is a blank, for a trailing one an editor might trim.
inline std::string unescape(std::string_view text) {
  std::string r;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      r += c;
      continue;
    }
    char e = text[++i];
    switch (e) {
      case 'e': r += '\x1b'; break;
      case 'r': r += '\r'; break;
      case 'n': r += '\n'; break;
      case 't': r += '\t'; break;
      case 's': r += ' '; break;
      case 'x':
        if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          r += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
          i += 2;
          break;
        }
        [[fallthrough]];
      default: r += '\\', r += e;
    }
  }
  return r;
}

// Bytes as escaped text, one line per line of output.
inline std::string escape_lines(std::string_view bytes) {
  std::string r;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    r += escape(bytes.substr(start, end - start));
    r += '\n';
    start = end;
  }
  return r;
}

// Compares `actual` with the golden file at `relative` (under the source tree), or writes it
// when updating.
inline void expect_matches(std::string_view relative, const std::string& actual) {
  std::string path = source_path(relative);
  if (updating()) {
    write_file(path, actual);
    return;
  }
  std::optional<std::string> expected = read_file(path);
  ASSERT_TRUE(expected) << path << " is missing; run with VORMICA_UPDATE_GOLDEN=1 to make it";
  if (actual == *expected) return;
  // The first line that differs, by its number, rather than both files whole.
  auto lines = [](const std::string& text) {
    std::vector<std::string> r;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
  };
  std::vector<std::string> want = lines(*expected), got = lines(actual);
  size_t n = 0;
  while (n < want.size() && n < got.size() && want[n] == got[n]) ++n;
  ADD_FAILURE() << path << " differs at line " << n + 1
                << "\n  expected: " << (n < want.size() ? want[n] : "(end of file)")
                << "\n  produced: " << (n < got.size() ? got[n] : "(end of output)")
                << "\n(VORMICA_UPDATE_GOLDEN=1 rewrites the file, if the change is meant)";
}

}  // namespace vormica::testing::golden
