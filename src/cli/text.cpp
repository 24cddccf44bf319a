// Texts from a door (a caller's name from a drop file) made safe to print.
#include <cstdio>
#include <string>

#include "base/screen.h"
#include "cli/nodes.h"

namespace vormica::cli {

namespace {

void put_utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xc0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (u & 0x3f));
  }
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c == 127) out += '?';
    else if (c < 128) out += static_cast<char>(c);
    else put_utf8(out, cp437_to_unicode(c));
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c < 128) {
      out += static_cast<char>(c);
    } else {
      put_utf8(out, cp437_to_unicode(c));
    }
  }
  return out + "\"";
}

}  // namespace vormica::cli
