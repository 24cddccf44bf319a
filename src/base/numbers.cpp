#include "base/numbers.h"

#include <cmath>
#include <cstdio>

namespace vormica {

std::string number_to_text(double v) {
  // Single precision shows at most seven significant digits.
  float f = static_cast<float>(v);
  char buf[64];
  if (std::isnan(f) || std::isinf(f)) return " 0";
  if (f == std::floor(f) && std::fabs(f) < 1e9f) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(f));
  } else {
    std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(f));
  }
  std::string s = buf;
  if (s[0] == '-') return s;
  return " " + s;
}

double text_to_number(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    neg = t[i] == '-';
    ++i;
  }
  double v = 0;
  bool any = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    v = v * 10 + (t[i] - '0');
    ++i;
    any = true;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      v += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
      any = true;
    }
  }
  if (!any) return 0;
  return neg ? -v : v;
}

}  // namespace vormica
