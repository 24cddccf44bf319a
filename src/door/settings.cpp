// The sysop's settings from the environment: each VORMICA_* variable that is set replaces
// its default; one that is set but cannot be used is a problem in plain words.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "base/text.h"
#include "door/door.h"

namespace vormica {

namespace {

// A whole number from `lo` to `hi`, or nothing.
bool whole_number(const std::string& text, long long lo, long long hi, long long& out) {
  std::string t = trim(text);
  // Eighteen digits always fit a long long, so strtoll below cannot overflow; a longer run is
  // refused even when it is mostly leading zeros.
  if (t.empty() || t.size() > 18) return false;
  // Signs and inner blanks fail here, so "-5", "+5" and "1 000" are all refused.
  for (char c : t)
    if (c < '0' || c > '9') return false;
  out = std::strtoll(t.c_str(), nullptr, 10);
  return out >= lo && out <= hi;
}

}  // namespace

// `problem` must come in empty, or every number keeps its default.
Settings read_settings(const std::function<std::string(const char*)>& env, std::string& problem) {
  Settings s;
  auto number = [&](const char* name, auto& field, long long lo, long long hi) {
    std::string v = env(name);
    // Empty counts as unset. The first problem stands: later numbers are skipped, so its message
    // is not overwritten.
    if (v.empty() || !problem.empty()) return;
    long long n = 0;
    if (!whole_number(v, lo, hi, n)) {
      problem = std::string(name) + " must be a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", not \"" + v + "\"";
      return;
    }
    // The cast checks nothing, so `hi` in each call must fit the field's type.
    field = static_cast<std::remove_reference_t<decltype(field)>>(n);
  };
  number("VORMICA_NAME_TRIES", s.name_tries, 1, 1000);
  number("VORMICA_ADDRESS_TRIES", s.address_tries, 1, 100000);
  number("VORMICA_TRIES_WINDOW", s.tries_window_minutes, 1, 7 * 24 * 60);
  number("VORMICA_FIRST_WAIT", s.first_wait_seconds, 1, 24 * 3600);
  number("VORMICA_REGISTRATIONS", s.registrations_per_hour, 0, 100000);
  number("VORMICA_MIN_PASSWORD", s.min_password_length, 1, 200);
  number("VORMICA_SIGNIN_SECONDS", s.signin_seconds, 0, 24 * 3600);
  number("VORMICA_ADDRESS_NODES", s.nodes_per_address, 0, 65535);
  // Sizes are given in KiB but kept in bytes; -1 means not set and leaves the default. A log size
  // of 64 gives 65536 bytes.
  long long log_kib = -1, errors_kib = -1;
  number("VORMICA_LOG_SIZE", log_kib, 16, 1024 * 1024);
  number("VORMICA_LOGS_KEPT", s.logs_kept, 1, 999);
  number("VORMICA_ERRORS_SIZE", errors_kib, 16, 1024 * 1024);
  if (log_kib > 0) s.log_bytes = static_cast<uint64_t>(log_kib) * 1024;
  if (errors_kib > 0) s.errors_bytes = static_cast<uint64_t>(errors_kib) * 1024;
  std::string exempt = env("VORMICA_EXEMPT");
  if (!exempt.empty()) {
    // Blank- or comma-separated addresses; "none" exempts no address.
    s.exempt_addresses.clear();
    std::string word;
    // The added blank ends the last word, which would otherwise never be stored.
    for (char c : exempt + " ") {
      if (c == ' ' || c == ',' || c == '\t') {
        if (!word.empty() && word != "none") s.exempt_addresses.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  return s;
}

// Compares exact text, so another spelling of the same address does not match. The sign-in drops
// its per-address limits on a match.
bool address_exempt(const Settings& s, std::string_view address) {
  for (const std::string& a : s.exempt_addresses)
    if (a == address) return true;
  return false;
}

}  // namespace vormica
