// The caller's character set. The door works in code page 437 bytes throughout; a caller on a
// UTF-8 or a plain ASCII terminal is served by converting at the line alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vormica {

enum class Charset { kCp437, kUtf8, kAscii };

// "CP437", "UTF-8" or "US-ASCII".
const char* charset_name(Charset c);
// The character set a board's word names, in the spellings boards write: utf-8, UTF8, cp437,
// IBM437, 437, ascii, us-ascii, ANSI_X3.4-1968... (letter case, blanks and punctuation aside).
std::optional<Charset> charset_named(std::string_view word);

// True when `bytes` holds a byte at 0x80 or above, which a caller not on CP437 needs converted.
bool has_high_byte(std::string_view bytes);
// Appends `cp437` converted for a caller on `c`: under UTF-8 each byte at 0x80 or above as the
// UTF-8 form of its CP437 character; under US-ASCII as the nearest ASCII letter, or '?'.
// Bytes below 0x80 (the controls included) are appended as they are.
void append_for_caller(Charset c, std::string_view cp437, std::string& out);

// The CP437 byte (0x80 to 0xFF) whose character is `u`, or 0 when it has none.
unsigned char unicode_to_cp437(char32_t u);

// A UTF-8 sequence being read; it may arrive split across reads.
struct Utf8Decoder {
  char32_t code = 0;
  int left = 0;    // continuation bytes still to come; 0: between characters
  int length = 0;  // the sequence's length in bytes
};
// Decodes UTF-8 in place into CP437 and returns the new length: ASCII stays as it is, a
// character with a CP437 form becomes that byte (0x80-0xFF), anything else is dropped whole,
// as are a broken sequence (a byte that cannot continue it is then read afresh), an overlong
// form, a surrogate and a stray continuation byte. A sequence is at most 4 bytes, so what is
// held between calls is bounded.
size_t decode_utf8_to_cp437(Utf8Decoder& d, char* buf, size_t n);
// Converts UTF-8 text (a drop file's) to CP437, dropping what has no CP437 form.
std::string utf8_to_cp437(std::string_view text);

}  // namespace vormica
