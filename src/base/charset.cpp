#include "base/charset.h"

#include <cstring>

#include "base/screen.h"

namespace vormica {

const char* charset_name(Charset c) {
  switch (c) {
    case Charset::kUtf8: return "UTF-8";
    case Charset::kAscii: return "US-ASCII";
    case Charset::kCp437: break;
  }
  return "CP437";
}

std::optional<Charset> charset_named(std::string_view word) {
  // Letters and digits only, in small letters: "UTF-8", "utf8" and "Utf_8" are one word.
  std::string w;
  for (char ch : word) {
    if (ch >= 'A' && ch <= 'Z') w.push_back(static_cast<char>(ch - 'A' + 'a'));
    else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) w.push_back(ch);
  }
  if (w.starts_with("cs") && w != "cs") w.erase(0, 2);  // IANA's aliases: csIBM437, csASCII
  if (w == "utf8") return Charset::kUtf8;
  for (const char* n : {"cp437", "ibm437", "437", "pc8", "dos437", "oem437", "ibmpc"})
    if (w == n) return Charset::kCp437;
  for (const char* n : {"ascii", "usascii", "us", "ansix341968", "iso646us", "iso646irv1991"})
    if (w == n) return Charset::kAscii;
  return std::nullopt;
}

bool has_high_byte(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

namespace {

// The nearest ASCII letter of each CP437 byte from 0x80, or '?'.
constexpr char kAsciiOf[129] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOU???\?f"
    "aiounNao????????"
    "????????????????"
    "????????????????"
    "????????????????"
    "asGpSsutF?Od?fe?"
    "??????????????? ";

void append_utf8(char32_t u, std::string& out) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

}  // namespace

void append_for_caller(Charset c, std::string_view cp437, std::string& out) {
  if (c == Charset::kCp437) {
    out += cp437;
    return;
  }
  for (char ch : cp437) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) out.push_back(ch);
    else if (c == Charset::kAscii) out.push_back(kAsciiOf[b - 0x80]);
    else append_utf8(cp437_to_unicode(b), out);
  }
}

unsigned char unicode_to_cp437(char32_t u) {
  if (u < 0xA0) return 0;  // ASCII is itself; the C1 controls have no CP437 form
  for (int b = 0x80; b <= 0xFF; ++b)
    if (cp437_to_unicode(static_cast<unsigned char>(b)) == u) return static_cast<unsigned char>(b);
  return 0;
}

size_t decode_utf8_to_cp437(Utf8Decoder& d, char* buf, size_t n) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(buf[i]);
    if (d.left > 0) {
      if ((b & 0xC0) == 0x80) {
        d.code = (d.code << 6) | (b & 0x3F);
        if (--d.left > 0) continue;
        char32_t u = d.code;
        bool valid = u >= kLeast[d.length] && u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
        unsigned char c = valid ? unicode_to_cp437(u) : 0;
        if (c != 0) buf[out++] = static_cast<char>(c);
        d = {};
        continue;
      }
      d = {};  // broken: dropped, and this byte is read afresh
    }
    if (b < 0x80) {
      buf[out++] = static_cast<char>(b);
    } else if (b >= 0xC2 && b <= 0xDF) {
      d = {static_cast<char32_t>(b & 0x1F), 1, 2};
    } else if (b >= 0xE0 && b <= 0xEF) {
      d = {static_cast<char32_t>(b & 0x0F), 2, 3};
    } else if (b >= 0xF0 && b <= 0xF4) {
      d = {static_cast<char32_t>(b & 0x07), 3, 4};
    }
    // Other bytes (a stray continuation, C0, C1, F5-FF) start nothing and are dropped.
  }
  return out;
}

std::string utf8_to_cp437(std::string_view text) {
  std::string s(text);
  Utf8Decoder d;
  s.resize(decode_utf8_to_cp437(d, s.data(), s.size()));
  return s;
}

}  // namespace vormica
