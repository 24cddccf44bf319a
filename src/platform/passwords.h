// Passwords as the system's crypt(3) hashes them: only the hash is ever kept.
#pragma once

#include <string>
#include <string_view>

namespace vormica {

// The hash of a new password by the strongest method crypt(3) offers (yescrypt, "$y$", on
// Debian), with a fresh random salt. A hash crypt cannot make is Failure.
std::string hash_password(std::string_view password);
// True when `password` gives `hash`; false for a hash crypt cannot read.
bool password_matches(std::string_view password, const std::string& hash);

}  // namespace vormica
