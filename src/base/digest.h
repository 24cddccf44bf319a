// SHA-256, for names made from outside text and for records that check their own content.
#pragma once

#include <string>
#include <string_view>

namespace vormica {

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace vormica
