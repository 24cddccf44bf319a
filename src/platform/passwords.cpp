#include "platform/passwords.h"

#include <crypt.h>
#include <string.h>

#include <cerrno>
#include <memory>

#include "base/failure.h"

namespace vormica {

namespace {

// crypt's work area, wiped when it goes: it holds the password on the way.
struct CryptArea {
  crypt_data data{};
  ~CryptArea() { explicit_bzero(&data, sizeof data); }
};

// The hash of `password` under `setting` (a salt, or a stored hash); empty when crypt fails.
std::string run_crypt(std::string_view password, const char* setting) {
  std::string pw(password);
  auto area = std::make_unique<CryptArea>();
  const char* out = crypt_rn(pw.c_str(), setting, &area->data, sizeof area->data);
  explicit_bzero(pw.data(), pw.size());
  // Failures give NULL or a text starting with '*', which never equals a hash.
  if (!out || out[0] == '*') return "";
  return out;
}

}  // namespace

std::string hash_password(std::string_view password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // No prefix: the strongest method; no random bytes given: crypt takes them from the system.
  if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))
    throw Failure(failure_code_for_errno(errno), "no salt for a password hash");
  std::string hash = run_crypt(password, salt);
  if (hash.empty()) throw Failure(kIllegalFunctionCall, "crypt could not hash a password");
  return hash;
}

bool password_matches(std::string_view password, const std::string& hash) {
  if (hash.empty() || hash[0] == '*') return false;
  std::string got = run_crypt(password, hash.c_str());
  if (got.size() != hash.size()) return false;
  // Compared in full, whatever byte differs first.
  unsigned char diff = 0;
  for (size_t i = 0; i < got.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ hash[i]);
  return diff == 0;
}

}  // namespace vormica
