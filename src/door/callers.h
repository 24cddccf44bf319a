// Callers' names as the sign-in compares them. Their data (the password's hash, the date of
// the last call, keys and failure counts) is the callers store's (platform/callers_store.h).
#pragma once

#include <string_view>

namespace vormica {

// True when two signed-in names are one caller: letter case aside (ASCII's and CP437's letter
// pairs), and a name of one word the same as that word twice (both are first and last name,
// so both save the same blocks).
bool same_caller(std::string_view a, std::string_view b);

}  // namespace vormica
