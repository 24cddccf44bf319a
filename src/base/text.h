// Text helpers shared by every layer: letter case in code page 437, and blanks.
#pragma once

#include <string>
#include <string_view>

namespace vormica {

// Letters of the door's character set, CP437: ASCII's and the accented ones (0x80 to 0xA5 but
// the currency signs, and ß). Eight accented letters have both cases (ü/Ü, é/É, ä/Ä, å/Å,
// ç/Ç, æ/Æ, ö/Ö, ñ/Ñ); the others (â, ë, ÿ, á, ß...) have no capital and keep their one form.
bool is_letter(char c);
char upper_letter(char c);
char lower_letter(char c);

// ASCII upper-case copy: the name a new file is made with (accented letters stay as typed).
std::string upper_ascii(std::string_view s);
// Letter case folded as upper_letter folds it, ASCII and CP437 pairs alike.
bool equal_ignoring_case(std::string_view a, std::string_view b);
// A signed-in name as the callers data keys it: letter case folded to capitals (CP437's pairs
// too), and a name of one word as that word twice (both are first and last name: one caller).
std::string caller_key(std::string_view name);
// `t` without the blanks and tabs around it.
std::string trim(std::string_view t);

}  // namespace vormica
