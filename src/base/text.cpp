#include "base/text.h"

namespace vormica {

namespace {

// CP437's accented letters that have both cases, as {small, capital}.
constexpr unsigned char kCasePairs[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                           {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};

}  // namespace

bool is_letter(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // 0x9B to 0x9F are ¢ £ ¥ ₧ ƒ; 0xE1 is ß (also read as beta).
  return (c >= 0x80 && c <= 0xA5 && !(c >= 0x9B && c <= 0x9F)) || c == 0xE1;
}

char upper_letter(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c < 0x80) return ch;
  for (const auto& p : kCasePairs)
    if (c == p[0]) return static_cast<char>(p[1]);
  return ch;
}

char lower_letter(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  if (c < 0x80) return ch;
  for (const auto& p : kCasePairs)
    if (c == p[1]) return static_cast<char>(p[0]);
  return ch;
}

std::string upper_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upper_letter(a[i]) != upper_letter(b[i])) return false;
  return true;
}

std::string trim(std::string_view t) {
  size_t a = t.find_first_not_of(" \t");
  if (a == std::string_view::npos) return "";
  size_t b = t.find_last_not_of(" \t");
  return std::string(t.substr(a, b - a + 1));
}

}  // namespace vormica

namespace vormica {

std::string caller_key(std::string_view name) {
  std::string s(name);
  for (char& c : s) c = upper_letter(c);
  return s.find(' ') == std::string::npos ? s + " " + s : s;
}

}  // namespace vormica
