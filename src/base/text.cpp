#include "base/text.h"

namespace vormica {

std::string upper_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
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
  std::string s = upper_ascii(name);
  return s.find(' ') == std::string::npos ? s + " " + s : s;
}

}  // namespace vormica
