// Text helpers shared by every layer: ASCII case and blanks.
#pragma once

#include <string>
#include <string_view>

namespace vormica {

// ASCII upper-case copy.
std::string upper_ascii(std::string_view s);
bool equal_ignoring_case(std::string_view a, std::string_view b);
// A signed-in name as the callers data keys it: letter case folded to capitals, and a name of
// one word as that word twice (both are first and last name: one caller).
std::string caller_key(std::string_view name);
// `t` without the blanks and tabs around it.
std::string trim(std::string_view t);

}  // namespace vormica
