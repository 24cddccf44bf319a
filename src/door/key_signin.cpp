// The sign-in by key: OpenSSH, told to expose how a caller authenticated (ExposeAuthInfo),
// names a file listing the methods that succeeded. A public key listed there that the callers
// data knows is that caller's: they are signed in with nothing asked.
#include <string>
#include <string_view>

#include "base/failure.h"
#include "door/door.h"
#include "platform/callers_store.h"
#include "platform/files.h"

namespace vormica {

namespace {

// The most of SSH_USER_AUTH the door reads: a few lines of keys, never a caller's whole file.
constexpr size_t kAuthInfoLimit = 64 * 1024;

bool key_word(std::string_view w) {
  if (w.empty() || w.size() > 16384) return false;
  for (char c : w)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

std::vector<std::string> publickeys_in_auth_info(std::string_view text) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    constexpr std::string_view kMethod = "publickey ";
    if (!line.starts_with(kMethod)) continue;
    line.remove_prefix(kMethod.size());
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string_view type = line.substr(0, blank), base64 = line.substr(blank + 1);
    // A certificate or any word more (a comment) is not one of the store's keys.
    base64 = base64.substr(0, base64.find(' '));
    if (!key_word(type) || !key_word(base64)) continue;
    keys.push_back(std::string(type) + " " + std::string(base64));
  }
  return keys;
}

bool sign_in_by_key(Door& d) {
  if (d.p.ssh_user_auth.empty() || !d.p.callers) return false;
  std::string text;
  try {
    auto f = d.p.files->open_read(d.p.ssh_user_auth);
    char buf[4096];
    for (size_t n; text.size() < kAuthInfoLimit && (n = f->read(buf, sizeof buf)) > 0;)
      text.append(buf, n);
  } catch (const Failure&) {
    return false;  // no file to read: the caller signs in as anyone does
  }
  for (const std::string& key : publickeys_in_auth_info(text)) {
    auto known = d.p.callers->find_by_key(key);
    if (!known) continue;
    note_call_date(d, known->name);
    d.caller.caller_name = known->name;
    d.caller.tried_name = known->name;
    return true;
  }
  return false;
}

}  // namespace vormica
