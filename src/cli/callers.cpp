// `vormica callers [-C DIR] [ACTION]`: the names registered at the sign-in, for the sysop: the
// list (with the date of each one's last call, and names locked after wrong passwords), the
// removal of one (a caller who forgot their password signs in again as new), the failure
// count's reset, the public keys that sign a caller in, and what the door holds on a caller:
// shown, exported as JSON, or forgotten (the sign-in, the keys, the profile blocks and the
// name in the call log).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/failure.h"
#include "base/text.h"
#include "cli/nodes.h"
#include "door/callers.h"
#include "door/door.h"
#include "platform/linux_callers_store.h"
#include "platform/linux_clock.h"
#include "platform/linux_files.h"
#include "platform/linux_process.h"
#include "profiles/profiles.h"
#include "profiles/screens.h"

namespace vormica::cli {

namespace {

enum CallersStatus : int {
  kCallersDone = 0,
  kCallersNoSuchName = 1,
  kCallersUsage = 2,
  kCallersFileFailed = 3,
  kCallersKeyRefused = 4,
};

std::string failure_words(const Failure& f) {
  switch (f.code) {
    case kPermissionDenied:
      return std::strstr(f.what(), "locked") ? "it is locked by another process: try again"
                                             : "permission denied";
    case kDiskFull: return "the disk is full";
    case kPathFileAccess: return "it is not a plain file";
    default: return f.what()[0] ? f.what() : "it cannot be used";
  }
}

CommandResult usage() {
  return {kCallersUsage,
          "usage: vormica callers [-C DIR] [--remove NAME | --unlock NAME | --show NAME | "
          "--export NAME | --forget NAME | --add-key NAME FILE | --remove-key NAME [FILE]]"};
}

// The mark a forgotten caller's name leaves in the call log.
constexpr char kForgottenMark[] = "(forgotten)";

// A name as the sysop typed it (UTF-8 on today's terminals) in the door's code page 437.
// True when `text` is well-formed UTF-8.
bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// A name typed in UTF-8 is converted; bytes that are not UTF-8 are taken as code page 437.
std::string typed_name(const std::string& typed) {
  std::string name = typed;
  if (has_high_byte(name) && is_utf8(name)) name = utf8_to_cp437(name);
  return signin_name(name);
}

// "2027-01-04 01:30 UTC" for a time in seconds since 1970.
std::string utc_time(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
  return buf;
}

// --- public keys -----------------------------------------------------------------------

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool base64_decode(const std::string& text, std::string& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      if (i < text.size() - 2) return false;
      ++pad;
      continue;
    }
    if (pad) return false;
    int v = base64_value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return true;
}

// The key types OpenSSH signs in with.
bool known_key_type(const std::string& type) {
  for (const char* t : {"ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                        "ecdsa-sha2-nistp521", "sk-ssh-ed25519@openssh.com",
                        "sk-ecdsa-sha2-nistp256@openssh.com", "ssh-dss"})
    if (type == t) return true;
  return false;
}

// The key ("type base64") an OpenSSH public key file holds, or why it holds none.
bool read_key_file(const std::string& path, std::string& key, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "not a plain file";
    return false;
  }
  std::string text;
  char buf[4096];
  for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= 16384;)
    text.append(buf, static_cast<size_t>(r));
  ::close(fd);
  if (text.size() > 16384) {
    why = "too long for a public key file";
    return false;
  }
  if (text.find("PRIVATE KEY") != std::string::npos) {
    why = "it is a private key: give the public one (the .pub file)";
    return false;
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    at = end + 1;
  }
  const char* shape = "an OpenSSH public key file holds one line: type, key, comment";
  if (lines.size() != 1) {
    why = std::string(lines.empty() ? "no key in it" : "more than one line in it") + " (" + shape +
          ")";
    return false;
  }
  const std::string& line = lines[0];
  size_t a = line.find(' ');
  std::string type = line.substr(0, a);
  size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
  std::string data = a == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
  if (!known_key_type(type)) {
    why = "\"" + printable(type.substr(0, 40)) + "\" is no key type OpenSSH knows (" + shape +
          "; options before the type are not taken)";
    return false;
  }
  std::string blob;
  if (!base64_decode(data, blob) || blob.size() < 4 + type.size()) {
    why = "its key is not base64 of a key";
    return false;
  }
  uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(blob[0])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(blob[1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(blob[2])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(blob[3]));
  if (n != type.size() || blob.compare(4, n, type) != 0) {
    why = "its key is not a " + type + " key";
    return false;
  }
  key = type + " " + data;
  return true;
}

// --- what the door holds on a caller ----------------------------------------------------

// The quoted values of a call log line's fields that name a caller (caller=, and any whose
// name holds "name" or "tried"), as [start, end) of the text between the quotes.
std::vector<std::pair<size_t, size_t>> name_fields(const std::string& line) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = line.find("=\""); at != std::string::npos; at = line.find("=\"", at)) {
    size_t key_start = line.rfind(' ', at);
    key_start = key_start == std::string::npos ? 0 : key_start + 1;
    std::string field = line.substr(key_start, at - key_start);
    size_t start = at + 2, end = start;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    if (end > line.size()) end = line.size();
    if (field == "caller" || field.find("name") != std::string::npos ||
        field.find("tried") != std::string::npos)
      out.emplace_back(start, end);
    at = end + 1;
  }
  return out;
}

std::string unquoted(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

// True when a field of `line` names the caller whose key is `key`.
bool names_caller(const std::string& line, const std::string& key) {
  for (auto [s, e] : name_fields(line))
    if (caller_key(unquoted(std::string_view(line).substr(s, e - s))) == key) return true;
  return false;
}

// `line` with every field naming that caller set to the mark.
std::string marked(const std::string& line, const std::string& key) {
  std::string out = line;
  auto fields = name_fields(line);
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
    if (caller_key(unquoted(std::string_view(line).substr(it->first, it->second - it->first))) ==
        key)
      out.replace(it->first, it->second - it->first, kForgottenMark);
  return out;
}

// The call log and its older copies (vormica.log, vormica.log.1, vormica.log.N), newest first.
std::vector<std::string> call_logs() {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      const std::string base = kCallLogName;
      if (name == base) {
        found.emplace_back(0, name);
      } else if (name.rfind(base + ".", 0) == 0 && name.size() > base.size() + 1 &&
                 name.size() < base.size() + 8 &&
                 name.find_first_not_of("0123456789", base.size() + 1) == std::string::npos) {
        found.emplace_back(std::stol(name.substr(base.size() + 1)), name);
      }
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [n, name] : found) out.push_back(name);
  return out;
}

// What is left of the first format (the file taken over, kept, and copies set aside), where
// a caller's line (with their hash) may still be.
std::vector<std::string> first_format_files() {
  std::vector<std::string> out;
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name == kFirstFormatFile || name.rfind(std::string(kTakenOverFile), 0) == 0 ||
          (name.rfind(std::string(kFirstFormatFile) + ".", 0) == 0 &&
           name.find(".set-aside") != std::string::npos))
        out.push_back(name);
    }
    closedir(dir);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Calls `each` with every line read from `in`, its end included (a last line may have none),
// so that what is kept of a line is kept byte for byte.
void lines_with_ends(InFile& in, const std::function<void(std::string&)>& each) {
  std::string line;
  char buf[65536];
  while (size_t n = in.read(buf, sizeof buf)) {
    for (size_t i = 0; i < n; ++i) {
      line += buf[i];
      if (buf[i] == '\n') {
        each(line);
        line.clear();
      }
    }
  }
  if (!line.empty()) each(line);
}

// Calls `each` with every line of a file, its end included; a missing file has none.
void each_line(FileSystem& files, const std::string& name,
               const std::function<void(const std::string&)>& each) {
  std::unique_ptr<InFile> in;
  try {
    in = files.open_read(name);
  } catch (const Failure& f) {
    if (f.code == kFileNotFound) return;
    throw;
  }
  lines_with_ends(*in, [&](std::string& line) { each(line); });
}

// Rewrites a file under its lock, each line through `change` (which returns false to drop
// it); how many lines it changed or dropped.
uint64_t rewrite_lines(FileSystem& files, const std::string& name,
                       const std::function<bool(std::string&)>& change) {
  uint64_t changed = 0;
  try {
    files.rewrite(name, [&](InFile& old, const std::function<void(std::string_view)>& keep) {
      changed = 0;
      std::string out;
      lines_with_ends(old, [&](std::string& line) {
        std::string was = line;
        bool kept = change(line);
        if (!kept || line != was) ++changed;
        if (kept) out += line;
        if (out.size() >= 65536) {
          keep(out);
          out.clear();
        }
      });
      if (!out.empty()) keep(out);
      return changed > 0;
    });
  } catch (const Failure& f) {
    if (f.code != kFileNotFound) throw;
  }
  return changed;
}

// The name of the profile file for `last_name` as it is in the directory (names match in any
// letter case), or as a save would make it.
std::string profile_entry(const std::string& last_name) {
  const std::string name = profile_file_name(last_name);
  int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return upper_ascii(name);
  std::optional<std::string> found;
  try {
    found = find_entry_ignoring_case(dir, name);
  } catch (const Failure&) {
  }
  ::close(dir);
  return found ? *found : upper_ascii(name);
}

// The line without its end, for showing.
std::string bare(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// True when a first-format line is that caller's.
bool first_format_line_of(const std::string& line, const std::string& key) {
  size_t tab = line.find('\t');
  return tab != std::string::npos && tab > 0 && caller_key(line.substr(0, tab)) == key;
}

struct Held {
  std::string name;  // as registered, or as typed when not registered
  std::optional<CallerRecord> record;
  std::string profile_file;
  std::vector<std::string> blocks;
  std::vector<std::pair<std::string, std::string>> log_lines;  // file, line (no end)
  std::vector<std::string> first_format;                       // files holding a line of theirs
  bool anything() const {
    return record || !blocks.empty() || !log_lines.empty() || !first_format.empty();
  }
};

// A door for the caller `name`: their first and last name as a call would have them.
struct CallerDoor {
  Door door;
  CallerDoor(FileSystem& files, const std::string& name) : door(platform(files)) {
    door.caller.caller_name = name;
    split_name(door.caller);
  }
  static Platform platform(FileSystem& files) {
    Platform p;
    p.files = &files;
    return p;
  }
};

Held gather(LinuxCallerStore& store, FileSystem& files, const std::string& wanted) {
  Held h;
  h.record = store.find(wanted);
  h.name = h.record ? h.record->name : wanted;
  const std::string key = caller_key(h.name);
  CallerDoor cd(files, h.name);
  h.profile_file = profile_entry(cd.door.caller.last_name);
  h.blocks = own_blocks(cd.door);
  for (const std::string& log : call_logs())
    each_line(files, log, [&](const std::string& line) {
      if (names_caller(line, key)) h.log_lines.emplace_back(log, bare(line));
    });
  for (const std::string& f : first_format_files()) {
    bool theirs = false;
    each_line(files, f,
              [&](const std::string& line) { theirs = theirs || first_format_line_of(line, key); });
    if (theirs) h.first_format.push_back(f);
  }
  return h;
}

void print_show(const Held& h) {
  std::printf("Caller: %s\n", printable(h.name).c_str());
  if (h.record) {
    const CallerRecord& r = *h.record;
    std::printf("Sign-in: registered; a password is set (only its hash is kept)\n");
    std::printf("Last call: %s\n", printable(r.last_call).c_str());
    std::printf("Wrong passwords since the last right one: %d", r.failures);
    if (r.failures && r.last_failure)
      std::printf(" (the last %s)", utc_time(r.last_failure).c_str());
    std::printf("\n");
    if (r.locked_until > std::time(nullptr))
      std::printf("Locked until: %s\n", utc_time(r.locked_until).c_str());
    std::printf("Keys: %zu\n", r.keys.size());
    for (const std::string& k : r.keys) std::printf("  %s\n", printable(k).c_str());
  } else {
    std::printf("Sign-in: not registered\n");
  }
  std::printf("Profile blocks in %s: %zu\n", printable(h.profile_file).c_str(), h.blocks.size());
  for (const std::string& b : h.blocks) {
    std::printf("\n");
    for (size_t at = 0; at < b.size();) {
      size_t end = b.find('\n', at);
      std::string line = bare(b.substr(at, end - at));
      for (char& c : line)
        if (c == '\r') c = ' ';
      std::printf("  %s\n", printable(line).c_str());
      at = end == std::string::npos ? b.size() : end + 1;
    }
  }
  if (!h.blocks.empty()) std::printf("\n");
  std::printf("Call log lines: %zu\n", h.log_lines.size());
  for (auto& [file, line] : h.log_lines)
    std::printf("  %s: %s\n", file.c_str(), printable(line).c_str());
  for (const std::string& f : h.first_format)
    std::printf("A line of the first callers file (name, password hash, date) in %s\n",
                printable(f).c_str());
}

void print_export(const Held& h) {
  std::string out = "{\"name\":" + json_string(h.name);
  if (h.record) {
    const CallerRecord& r = *h.record;
    out += ",\"signin\":{\"registered\":true,\"password_set\":" +
           std::string(r.hash.empty() ? "false" : "true") +
           ",\"last_call\":" + json_string(r.last_call) +
           ",\"failures\":" + std::to_string(r.failures) +
           ",\"last_failure\":" + std::to_string(r.last_failure) +
           ",\"locked_until\":" + std::to_string(r.locked_until) + ",\"keys\":[";
    for (size_t i = 0; i < r.keys.size(); ++i) out += (i ? "," : "") + json_string(r.keys[i]);
    out += "]}";
  } else {
    out += ",\"signin\":{\"registered\":false}";
  }
  out += ",\"profile_file\":" + json_string(h.profile_file) + ",\"profile_blocks\":[";
  for (size_t i = 0; i < h.blocks.size(); ++i) out += (i ? "," : "") + json_string(h.blocks[i]);
  out += "],\"call_log\":[";
  for (size_t i = 0; i < h.log_lines.size(); ++i)
    out += std::string(i ? "," : "") + "{\"file\":" + json_string(h.log_lines[i].first) +
           ",\"line\":" + json_string(h.log_lines[i].second) + "}";
  out += "],\"first_format_files\":[";
  for (size_t i = 0; i < h.first_format.size(); ++i)
    out += (i ? "," : "") + json_string(h.first_format[i]);
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

CommandResult forget(LinuxCallerStore& store, FileSystem& files, const std::string& wanted) {
  auto record = store.find(wanted);
  const std::string name = record ? record->name : wanted;
  const std::string key = caller_key(name);
  std::vector<std::string> said;
  // Removed even when it is not a record the door can use (damaged, another user's).
  if (store.remove(name)) {
    size_t keys = record ? record->keys.size() : 0;
    said.push_back(std::string(record ? "the sign-in record" : "a damaged sign-in record") +
                   (keys ? " and " + plural(keys, "key", "keys") : std::string()));
  }
  store.remove_traces(name);
  // The blocks go as C takes them, through the profile file's own rewrite.
  CallerDoor cd(files, name);
  size_t blocks = own_blocks(cd.door).size();
  const std::string profile = profile_entry(cd.door.caller.last_name);
  if (blocks && remove_own_blocks(cd.door))
    said.push_back(plural(blocks, "profile block", "profile blocks") + " from " + profile);
  for (const std::string& log : call_logs()) {
    uint64_t n = rewrite_lines(files, log, [&](std::string& line) {
      line = marked(line, key);
      return true;
    });
    if (n) said.push_back("the name in " + plural(n, "line", "lines") + " of " + log);
  }
  for (const std::string& f : first_format_files()) {
    uint64_t n = rewrite_lines(files, f,
                               [&](std::string& line) { return !first_format_line_of(line, key); });
    if (n) said.push_back("their line of " + f);
  }
  if (said.empty())
    return {kCallersNoSuchName,
            "vormica callers: nothing is held on " + printable(name) + ": no such caller"};
  std::string text = "Forgot " + printable(name) + ": ";
  for (size_t i = 0; i < said.size(); ++i)
    text += (i == 0 ? "" : i + 1 == said.size() ? " and " : ", ") + printable(said[i]);
  std::printf("%s.\n", text.c_str());
  return {kCallersDone, ""};
}

enum class Action { kList, kRemove, kUnlock, kShow, kExport, kForget, kAddKey, kRemoveKey };

}  // namespace

CommandResult run_callers(int argc, char** argv) {
  std::string dir = ".";
  Action action = Action::kList;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const std::pair<const char*, Action> actions[] = {
        {"--remove", Action::kRemove},       {"--unlock", Action::kUnlock},
        {"--show", Action::kShow},           {"--export", Action::kExport},
        {"--forget", Action::kForget},       {"--add-key", Action::kAddKey},
        {"--remove-key", Action::kRemoveKey}};
    bool taken = false;
    if (a == "-C" && i + 1 < argc) {
      dir = argv[++i];
      continue;
    }
    for (auto& [word, act] : actions) {
      if (a != word) continue;
      if (i + 1 >= argc) return usage();
      action = act;
      // The rest is the name (in one argument or several), and for keys the file.
      for (++i; i < argc; ++i) words.emplace_back(argv[i]);
      taken = true;
    }
    if (!taken) return usage();
  }

  // A key file is read where the command was given, before -C.
  std::string key, key_file;
  if (action == Action::kAddKey || action == Action::kRemoveKey) {
    struct stat st {};
    bool file_given =
        action == Action::kAddKey ||
        (words.size() > 1 && stat(words.back().c_str(), &st) == 0 && S_ISREG(st.st_mode));
    if (file_given) {
      if (words.size() < 2) return usage();
      key_file = words.back();
      words.pop_back();
      std::string why;
      if (!read_key_file(key_file, key, why))
        return {kCallersKeyRefused, "vormica callers: " + printable(key_file) + ": " + why};
    }
  }
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
  const std::string wanted = typed_name(joined);
  if (action != Action::kList && wanted.empty()) return usage();

  std::string why;
  if (!change_directory(dir, why))
    return {kCallersFileFailed, "vormica callers: " + printable(dir) + ": " + why};
  // Run by root, the command acts as the user the callers' data belongs to.
  struct stat st {};
  const char* owned = lstat(kCallersStoreDir, &st) == 0 ? kCallersStoreDir : kFirstFormatFile;
  if (!act_as_owner_of(owned, why))
    return {kCallersFileFailed,
            "vormica callers: cannot act as the user of " + std::string(owned) + ": " + why};
  try {
    LinuxFileSystem files;
    LinuxCallerStore store;
    store.on_notice = [&](const std::string& text) {
      std::fprintf(stderr, "vormica: %s\n", text.c_str());
      try {
        // The sysop's command keeps the call log as the doors do with their defaults.
        Settings defaults;
        files.append_rotating(kCallLogName, iso_time(LinuxClock().now()) + " " + text + "\n",
                              defaults.log_bytes, defaults.logs_kept, true);
      } catch (...) {
      }
    };
    const CommandResult no_such = {
        kCallersNoSuchName, "vormica callers: no caller is registered as " + printable(wanted)};
    switch (action) {
      case Action::kList: {
        // Streamed: the heading goes before the first record.
        bool any = false;
        int64_t now = std::time(nullptr);
        store.each_unusable = [&](const std::string& file) {
          std::fprintf(stderr,
                       "vormica callers: %s/names/%s is not a record the door can use "
                       "(damaged, another user's, or not a plain file): left as it is\n",
                       kCallersStoreDir, printable(file).c_str());
        };
        store.for_each([&](const CallerRecord& e) {
          if (!any) std::printf("%-10s  %s\n", "Last call", "Name");
          any = true;
          std::string locked;
          if (e.locked_until > now) locked = "  (locked until " + utc_time(e.locked_until) + ")";
          std::printf("%-10s  %s%s\n", printable(e.last_call).c_str(), printable(e.name).c_str(),
                      locked.c_str());
        });
        if (!any) std::printf("No caller has signed in.\n");
        return {kCallersDone, ""};
      }
      case Action::kRemove:
        if (!store.remove(wanted)) return no_such;
        std::printf("Removed %s: the next call under that name registers it again.\n",
                    printable(wanted).c_str());
        return {kCallersDone, ""};
      case Action::kUnlock: {
        bool was = false;
        if (!store.update(wanted, [&](CallerRecord& r) {
              was = r.failures || r.locked_until || r.last_failure;
              r.failures = 0;
              r.last_failure = 0;
              r.locked_until = 0;
              return was;
            }))
          return no_such;
        std::printf(was ? "Unlocked %s: no wrong password counts against it now.\n"
                        : "%s was not locked and had no wrong password against it.\n",
                    printable(wanted).c_str());
        return {kCallersDone, ""};
      }
      case Action::kAddKey: {
        if (auto other = store.find_by_key(key); other && !same_caller(other->name, wanted))
          return {kCallersKeyRefused, "vormica callers: " + printable(key_file) +
                                          ": that key signs in " + printable(other->name) +
                                          " already: remove it there first"};
        bool had = false;
        if (!store.update(wanted, [&](CallerRecord& r) {
              for (const std::string& k : r.keys) had = had || k == key;
              if (!had) r.keys.push_back(key);
              return !had;
            }))
          return no_such;
        std::printf(had ? "That key signs in %s already.\n"
                        : "Added the key: it signs in %s from now on.\n",
                    printable(wanted).c_str());
        return {kCallersDone, ""};
      }
      case Action::kRemoveKey: {
        size_t removed = 0;
        if (!store.update(wanted, [&](CallerRecord& r) {
              std::vector<std::string> left;
              for (const std::string& k : r.keys)
                if (!key.empty() && k != key) left.push_back(k);
              removed = r.keys.size() - left.size();
              r.keys = left;
              return removed > 0;
            }))
          return no_such;
        if (removed == 0)
          return {kCallersNoSuchName, "vormica callers: " + printable(wanted) + " has " +
                                          (key.empty() ? "no key" : "not that key")};
        std::printf("Removed %s of %s.\n", plural(removed, "key", "keys").c_str(),
                    printable(wanted).c_str());
        return {kCallersDone, ""};
      }
      case Action::kShow:
      case Action::kExport: {
        Held h = gather(store, files, wanted);
        if (!h.anything())
          return {kCallersNoSuchName,
                  "vormica callers: nothing is held on " + printable(wanted) + ": no such caller"};
        if (action == Action::kShow) print_show(h);
        else print_export(h);
        return {kCallersDone, ""};
      }
      case Action::kForget: return forget(store, files, wanted);
    }
    return usage();
  } catch (const Failure& f) {
    return {kCallersFileFailed,
            "vormica callers: " + std::string(kCallersStoreDir) + ": " + failure_words(f)};
  }
}

}  // namespace vormica::cli
