#include "platform/linux_callers_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/digest.h"
#include "base/failure.h"
#include "base/text.h"
#include "platform/files.h"

namespace vormica {
namespace {

[[noreturn]] void fail_errno(int err, const std::string& what) {
  throw Failure(failure_code_for_errno(err), what);
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Records are small: anything larger is not one.
constexpr off_t kLongestRecord = 1 << 16;

// A file or directory the store may use: the door's user's, writable by no one else, and for
// a file a plain one with no second name.
bool usable(const struct stat& st, bool directory) {
  if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) return false;
  if (directory) return S_ISDIR(st.st_mode);
  // No name at all is a record another door replaced a moment ago: it is whole, and a change
  // finds it is no longer the one at the name.
  return S_ISREG(st.st_mode) && st.st_nlink <= 1 && st.st_size <= kLongestRecord;
}

// Opens (and with `create` makes) the directory `name` in `parent`, refusing a link or one
// the door's user does not own alone. -1 when it is missing and not to be made.
int open_directory(int parent, const char* name, bool create, const std::string& shown) {
  if (create && mkdirat(parent, name, 0700) != 0 && errno != EEXIST) fail_errno(errno, shown);
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !create) return -1;
    if (errno == ELOOP || errno == ENOTDIR)
      throw Failure(kPathFileAccess, shown + " is not a directory of the door's");
    fail_errno(errno, shown);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !usable(st, true)) {
    ::close(fd);
    throw Failure(kPermissionDenied,
                  shown + " is not the door's user's own (or others may write it)");
  }
  return fd;
}

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Takes the exclusive lock on `fd`, waiting at most `seconds`; records are held for a few
// milliseconds, so the wait polls, through `pause` when given.
void lock(int fd, double seconds, const std::string& what, const std::function<void(int)>& pause) {
  double start = monotonic_seconds();
  long pause_ns = 200'000;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) fail_errno(errno, what);
    if (monotonic_seconds() - start > seconds)
      throw Failure(kPermissionDenied, what + " is locked");
    if (pause) {
      pause(static_cast<int>(pause_ns / 1'000'000) + 1);
    } else {
      timespec t{0, pause_ns};
      nanosleep(&t, nullptr);
    }
    pause_ns = std::min(pause_ns * 2, 10'000'000L);
  }
}

// The end of a change's wait for its record's lock, however often others replace the record
// under it meanwhile.
class Deadline {
 public:
  explicit Deadline(double seconds) : end_(monotonic_seconds() + seconds) {}
  double left() const { return std::max(0.0, end_ - monotonic_seconds()); }
  // Throws the lock's failure once the wait is over.
  void check(const std::string& what) const {
    if (left() <= 0) throw Failure(kPermissionDenied, what + " is locked");
  }

 private:
  double end_;
};

// True when `fd` is still the file `name` in `dir`: another door may have replaced or removed
// it while this one waited for its lock. The name is opened again, not only looked at: an
// open asks a shared file system (NFS's close-to-open) for the name as it is now.
bool still_named(int dir, const std::string& name, int fd) {
  int now = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (now < 0) return false;
  struct stat named {
  }, held{};
  bool same = fstat(now, &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
              named.st_ino == held.st_ino;
  ::close(now);
  return same;
}

// Opens the record `name` in `dir` (for writing where it is to be locked: NFS locks only a
// file open for writing): -1 when there is none. A link, or a file the
// store may not use, is refused (-2).
int open_record(int dir, const std::string& name, int flags = O_RDONLY) {
  int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    // A link, a socket or device, a directory, or a file the door's user may not open.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EACCES) return -2;
    fail_errno(errno, name);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    fail_errno(err, name);
  }
  if (!usable(st, false)) {
    ::close(fd);
    return -2;
  }
  return fd;
}

// The whole content of an open record (never modified in place: each change is a new file).
std::string read_all(int fd, const std::string& name) {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t r = ::pread(fd, buf, sizeof buf, at);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail_errno(errno, name);
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
    at += r;
    if (at > kLongestRecord) break;
  }
  return out;
}

std::atomic<unsigned> temp_count{0};

// A name no record has (records never begin with a dot), unique to this process and call.
std::string temp_name() {
  return ".new." + std::to_string(getpid()) + "." + std::to_string(temp_count++);
}

}  // namespace

struct PutOptions {
  bool sync = true;     // false: nothing synced (a take-over syncs once at its end)
  bool unnamed = true;  // false: the new file is named from the start, as where there are no
                        // unnamed files (FUSE)
  const std::function<void(std::string_view)>* step = nullptr;
  bool* no_unnamed = nullptr;  // set when the file system turns unnamed files down
};

namespace {

// Writes `bytes` to a new file in `dir`, synced, and puts it at `name`: replacing what is
// there, or with `replace` false only when nothing is (false then, nothing written). On a
// failure (a full disk) what was at `name` stays and the failure is thrown.
bool put(int dir, const std::string& name, std::string_view bytes, bool replace,
         const PutOptions& o) {
  auto step = [&](std::string_view what) {
    if (o.step && *o.step) (*o.step)(what);
  };
  std::string temp;  // the new file's name while it has one of its own
  int fd = o.unnamed ? openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
  if (fd < 0 && o.unnamed && o.no_unnamed &&
      (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    *o.no_unnamed = true;  // asked once: FUSE has none
  if (fd < 0) {
    temp = temp_name();
    fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail_errno(errno, name);
  }
  Fd guard(fd);
  auto fail = [&](int err) {
    if (!temp.empty()) unlinkat(dir, temp.c_str(), 0);
    fail_errno(err, name);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w > 0) done += static_cast<size_t>(w);
    else if (w == 0) fail(ENOSPC);
    else if (errno != EINTR) fail(errno);
  }
  step("written");
  if (o.sync && fsync(fd) != 0) fail(errno);
  step("synced");
  if (temp.empty()) {
    // Unnamed until it is whole: a door killed before this leaves nothing.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::string& at = replace ? (temp = temp_name()) : name;
    if (linkat(AT_FDCWD, path.c_str(), dir, at.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      int err = errno;
      if (replace) temp.clear();
      if (!replace && err == EEXIST) return false;
      fail(err);
    }
  } else if (!replace) {
    if (linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) {
      int err = errno;
      unlinkat(dir, temp.c_str(), 0);
      if (err == EEXIST) return false;
      fail_errno(err, name);
    }
    unlinkat(dir, temp.c_str(), 0);
  }
  if (replace) step("named");
  if (replace && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) fail(errno);
  step("in place");
  // The new name is on the disk before the change counts as made.
  if (o.sync && fsync(dir) != 0) fail_errno(errno, name);
  return true;
}

// Removes `name` from `dir` and syncs the directory.
void remove_entry(int dir, const std::string& name) {
  if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    if (errno == EISDIR) throw Failure(kPathFileAccess, name + " is not a plain file");
    fail_errno(errno, name);
  }
  if (fsync(dir) != 0) fail_errno(errno, name);
}

// A file name for outside text: capitals, digits, blanks and a few marks as they are, other
// bytes (and a first dot) as %XX; text too long for a file name goes by its digest.
std::string file_name_for(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == ' ' || c == '-' || c == '_' || c == ',' || c == '\'' || c == ':' ||
                 (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.empty() || out.size() > 200) return "#" + sha256_hex(text);
  return out;
}

bool printable_field(std::string_view v) {
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) return false;
  }
  return true;
}

bool parse_int(std::string_view v, int64_t& out) {
  if (v.empty() || v.size() > 19) return false;
  int64_t n = 0;
  size_t i = 0;
  bool negative = v[0] == '-';
  if (negative) i = 1;
  if (i == v.size()) return false;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + (v[i] - '0');
  }
  out = negative ? -n : n;
  return true;
}

// Splits a record's text into its fields, checking the header and the check line; false for
// a text that is not whole.
bool fields_of(std::string_view text, std::string_view header,
               const std::function<bool(std::string_view, std::string_view)>& field) {
  size_t check = text.rfind("check=");
  if (check == std::string_view::npos || (check > 0 && text[check - 1] != '\n')) return false;
  std::string_view body = text.substr(0, check);
  std::string_view sum = text.substr(check + 6);
  if (sum.size() != 65 || sum.back() != '\n') return false;
  if (sha256_hex(body) != sum.substr(0, 64)) return false;
  if (body.substr(0, header.size()) != header) return false;
  body.remove_prefix(header.size());
  while (!body.empty()) {
    size_t end = body.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = body.substr(0, end);
    body.remove_prefix(end + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    if (!field(line.substr(0, eq), line.substr(eq + 1))) return false;
  }
  return true;
}

std::string with_check(std::string body) {
  body += "check=" + sha256_hex(body) + "\n";
  return body;
}

constexpr std::string_view kCallerHeader = "vormica caller 1\n";
constexpr std::string_view kKeyHeader = "vormica key 1\n";
constexpr std::string_view kAddressHeader = "vormica address 1\n";

std::string address_text(const AddressRecord& r) {
  std::string body(kAddressHeader);
  for (int64_t t : r.failures) body += "failure=" + std::to_string(t) + "\n";
  for (int64_t t : r.registrations) body += "registration=" + std::to_string(t) + "\n";
  body += "locked_until=" + std::to_string(r.locked_until) + "\n";
  return with_check(body);
}

std::optional<AddressRecord> parse_address(std::string_view text) {
  AddressRecord r;
  bool ok = fields_of(text, kAddressHeader, [&](std::string_view k, std::string_view v) {
    int64_t n = 0;
    if (!parse_int(v, n)) return false;
    if (k == "failure") r.failures.push_back(n);
    else if (k == "registration") r.registrations.push_back(n);
    else if (k == "locked_until") r.locked_until = n;
    return true;
  });
  if (!ok) return std::nullopt;
  return r;
}

bool empty_address(const AddressRecord& r) {
  return r.failures.empty() && r.registrations.empty() && r.locked_until == 0;
}

std::string key_text(std::string_view key, std::string_view name) {
  return with_check(std::string(kKeyHeader) + "key=" + std::string(key) +
                    "\nname=" + std::string(name) + "\n");
}

// The name a key index file holds, when it is whole and indexes `key`.
std::optional<std::string> parse_key(std::string_view text, std::string_view key) {
  std::string found_key, name;
  bool ok = fields_of(text, kKeyHeader, [&](std::string_view k, std::string_view v) {
    if (k == "key") found_key = v;
    else if (k == "name") name = v;
    return true;
  });
  if (!ok || found_key != key || name.empty()) return std::nullopt;
  return name;
}

void check_record(const CallerRecord& r) {
  bool ok = !r.name.empty() && printable_field(r.name) && printable_field(r.hash) &&
            printable_field(r.last_call);
  for (const std::string& k : r.keys) ok = ok && !k.empty() && printable_field(k);
  if (!ok) throw Failure(kIllegalFunctionCall, "a caller's record cannot hold control characters");
}

}  // namespace

std::string caller_record_text(const CallerRecord& r) {
  std::string body(kCallerHeader);
  body += "name=" + r.name + "\n";
  body += "hash=" + r.hash + "\n";
  body += "last_call=" + r.last_call + "\n";
  body += "failures=" + std::to_string(r.failures) + "\n";
  body += "last_failure=" + std::to_string(r.last_failure) + "\n";
  body += "locked_until=" + std::to_string(r.locked_until) + "\n";
  for (const std::string& k : r.keys) body += "key=" + k + "\n";
  return with_check(body);
}

std::optional<CallerRecord> parse_caller_record(std::string_view text) {
  CallerRecord r;
  bool ok = fields_of(text, kCallerHeader, [&](std::string_view k, std::string_view v) {
    int64_t n = 0;
    if (k == "name") r.name = v;
    else if (k == "hash") r.hash = v;
    else if (k == "last_call") r.last_call = v;
    else if (k == "key") r.keys.emplace_back(v);
    else if (k == "failures" && parse_int(v, n)) r.failures = static_cast<int>(n);
    else if (k == "last_failure" && parse_int(v, n)) r.last_failure = n;
    else if (k == "locked_until" && parse_int(v, n)) r.locked_until = n;
    else if (k == "failures" || k == "last_failure" || k == "locked_until") return false;
    return true;
  });
  if (!ok || r.name.empty()) return std::nullopt;
  return r;
}

std::string LinuxCallerStore::record_file(std::string_view key) { return file_name_for(key); }

LinuxCallerStore::LinuxCallerStore() {
  work_fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (work_fd_ < 0) fail_errno(errno, "working directory");
}

LinuxCallerStore::~LinuxCallerStore() {
  for (int fd : {work_fd_, store_fd_, names_fd_, keys_fd_, addresses_fd_})
    if (fd >= 0) ::close(fd);
}

bool LinuxCallerStore::open(bool create) {
  if (names_fd_ >= 0) return true;
  // Looked for once: a door takes the first format over at its first use of the store.
  struct stat st {};
  bool first_format =
      !first_format_seen_ && fstatat(work_fd_, kFirstFormatFile, &st, AT_SYMLINK_NOFOLLOW) == 0;
  first_format_seen_ = true;
  create = create || first_format;
  if (store_fd_ < 0) {
    store_fd_ = open_directory(work_fd_, kCallersStoreDir, create, kCallersStoreDir);
    if (store_fd_ < 0) return false;
    // A directory made now is on the disk before anything is put in it.
    if (create) fsync(work_fd_);
  }
  const std::string shown = std::string(kCallersStoreDir) + "/";
  // The three are made together, so one missing means none yet.
  int names = open_directory(store_fd_, "names", create, shown + "names");
  if (names < 0) return false;
  try {
    keys_fd_ = open_directory(store_fd_, "keys", true, shown + "keys");
    addresses_fd_ = open_directory(store_fd_, "addresses", true, shown + "addresses");
  } catch (...) {
    ::close(names);
    if (keys_fd_ >= 0) ::close(keys_fd_);
    keys_fd_ = -1;
    throw;
  }
  if (create) fsync(store_fd_);
  names_fd_ = names;
  if (first_format) {
    try {
      take_over();
    } catch (...) {
      // Not taken over (another door held it past the wait, a full disk): the next use tries
      // again, the store unused till then.
      for (int* fd : {&names_fd_, &keys_fd_, &addresses_fd_}) {
        ::close(*fd);
        *fd = -1;
      }
      first_format_seen_ = false;
      throw;
    }
  }
  return true;
}

PutOptions LinuxCallerStore::options(bool sync) {
  PutOptions o;
  o.sync = sync;
  o.unnamed = unnamed_files && !no_unnamed_;
  o.step = &at_step;
  o.no_unnamed = &no_unnamed_;
  return o;
}

void LinuxCallerStore::notice(const std::string& text) {
  if (on_notice) on_notice(text);
}

bool LinuxCallerStore::import(const CallerRecord& r) {
  const std::string key = caller_key(r.name), file = record_file(key);
  const std::string text = caller_record_text(r);
  if (put(names_fd_, file, text, false, options(false))) return true;
  int fd = open_record(names_fd_, file);
  if (fd >= 0) {
    Fd guard(fd);
    auto have = parse_caller_record(read_all(fd, file));
    if (have && caller_key(have->name) == key) return false;
  } else if (fd == -2) {
    return false;  // not the store's to replace: for_each and the sysop's check show it
  }
  // Left damaged (a door killed before its take-over was synced): put again.
  put(names_fd_, file, text, true, options(false));
  return true;
}

namespace {

class FdLines : public InFile {
 public:
  explicit FdLines(int fd) : fd_(fd) {}
  size_t read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) fail_errno(errno, kFirstFormatFile);
    }
  }
  size_t read_at(uint64_t at, char* buf, size_t n) override {
    ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(at));
    if (r < 0) fail_errno(errno, kFirstFormatFile);
    return static_cast<size_t>(r);
  }

 private:
  int fd_;
};

// A free name for what is renamed aside: `base`, else `base.2`, `base.3`, ...
std::string free_name(int dir, const std::string& base) {
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? base : base + "." + std::to_string(n);
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return name;
      fail_errno(errno, name);
    }
  }
}

}  // namespace

void LinuxCallerStore::take_over() {
  const std::string old = kFirstFormatFile;
  for (Deadline deadline(take_over_wait_seconds);; deadline.check(old)) {
    // Open for writing where it may be (NFS locks only such a descriptor).
    int fd = openat(work_fd_, old.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EACCES)
      fd = openat(work_fd_, old.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) return;  // another door took it over
      if (errno == ELOOP) {
        notice(old + " is a link: not taken over, not read");
        return;
      }
      fail_errno(errno, old);
    }
    Fd guard(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) fail_errno(errno, old);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
      notice(old + " is not a plain file of the door's user with one name: not taken over, " +
             "not read");
      return;
    }
    // The lock the first format's rewrites took: no older door changes it meanwhile, and of
    // doors starting at once one takes it over while the others wait.
    lock(fd, deadline.left(), old, lock_pause);
    if (!still_named(work_fd_, old, fd)) continue;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    for (const char* suffix : {".NEW", ".TMP"}) {
      const std::string copy = old + suffix;
      struct stat cs {};
      if (fstatat(work_fd_, copy.c_str(), &cs, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string aside = free_name(work_fd_, copy + ".set-aside");
      if (renameat(work_fd_, copy.c_str(), work_fd_, aside.c_str()) != 0) fail_errno(errno, copy);
      notice("callers: " + copy + " (an unfinished change of " + old +
             ") was not applied: set aside as " + aside);
    }

    uint64_t put_in = 0, kept = 0, not_entries = 0;
    FdLines in(fd);
    LineReader lines(in);
    std::string line;
    while (lines.next(line)) {
      size_t a = line.find('\t');
      size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      if (a == std::string::npos || a == 0 || b == std::string::npos || b == a + 1) {
        ++not_entries;
        continue;
      }
      CallerRecord r;
      r.name = line.substr(0, a);
      r.hash = line.substr(a + 1, b - a - 1);
      r.last_call = line.substr(b + 1);
      if (!printable_field(r.name) || !printable_field(r.hash) || !printable_field(r.last_call)) {
        ++not_entries;
        continue;
      }
      if (import(r)) ++put_in;
      else ++kept;
    }
    // Everything on the disk before the first format goes aside.
    if (syncfs(names_fd_) != 0 || fsync(names_fd_) != 0) fail_errno(errno, kCallersStoreDir);
    const std::string aside = free_name(work_fd_, kTakenOverFile);
    if (renameat(work_fd_, old.c_str(), work_fd_, aside.c_str()) != 0) fail_errno(errno, old);
    fsync(work_fd_);
    std::string text = "callers: took over " + old + ": " + std::to_string(put_in) +
                       " callers put in " + kCallersStoreDir;
    if (kept) text += ", " + std::to_string(kept) + " already there kept as they were";
    if (not_entries) text += ", " + std::to_string(not_entries) + " lines that are no caller";
    notice(text + "; the file is kept as " + aside);
    return;
  }
}

std::optional<CallerRecord> LinuxCallerStore::find(std::string_view name) {
  if (!open(false)) return std::nullopt;
  const std::string key = caller_key(name), file = record_file(key);
  int fd = open_record(names_fd_, file);
  if (fd < 0) return std::nullopt;
  Fd guard(fd);
  auto r = parse_caller_record(read_all(fd, file));
  if (!r || caller_key(r->name) != key) return std::nullopt;
  return r;
}

bool LinuxCallerStore::add(const CallerRecord& r) {
  check_record(r);
  open(true);
  const std::string name = caller_key(r.name);
  // Keys first: an index entry whose record is missing is never followed.
  for (const std::string& k : r.keys)
    put(keys_fd_, sha256_hex(k), key_text(k, r.name), true, options());
  return put(names_fd_, record_file(name), caller_record_text(r), false, options());
}

bool LinuxCallerStore::update(std::string_view name,
                              const std::function<bool(CallerRecord&)>& change) {
  if (!open(false)) return false;
  const std::string key = caller_key(name), file = record_file(key);
  for (Deadline deadline(lock_wait_seconds);; deadline.check(file)) {
    int fd = open_record(names_fd_, file, O_RDWR);
    if (fd < 0) return false;
    Fd guard(fd);
    lock(fd, deadline.left(), file, lock_pause);
    if (!still_named(names_fd_, file, fd)) continue;  // replaced while waiting: anew
    if (at_step) at_step("locked");
    auto old = parse_caller_record(read_all(fd, file));
    if (!old || caller_key(old->name) != key) return false;
    CallerRecord now = *old;
    if (!change(now)) return true;
    if (caller_key(now.name) != key)
      throw Failure(kIllegalFunctionCall, "a change cannot give a record another name");
    check_record(now);
    for (const std::string& k : now.keys)
      if (std::find(old->keys.begin(), old->keys.end(), k) == old->keys.end())
        put(keys_fd_, sha256_hex(k), key_text(k, now.name), true, options());
    put(names_fd_, file, caller_record_text(now), true, options());
    // Keys it no longer holds: their index goes when it still names this caller.
    for (const std::string& k : old->keys)
      if (std::find(now.keys.begin(), now.keys.end(), k) == now.keys.end()) drop_key_index(k, key);
    return true;
  }
}

bool LinuxCallerStore::remove(std::string_view name) {
  std::vector<std::string> keys;
  bool removed = false;
  // Through update's lock, so a change waiting on it finds the record gone.
  const std::string key = caller_key(name), file = record_file(key);
  if (!open(false)) return false;
  for (Deadline deadline(lock_wait_seconds); !removed; deadline.check(file)) {
    int fd = open_record(names_fd_, file, O_RDWR);
    if (fd == -1) return false;
    if (fd == -2) {
      // Not a record the store may use: it goes all the same, it names this caller.
      remove_entry(names_fd_, file);
      return true;
    }
    Fd guard(fd);
    lock(fd, deadline.left(), file, lock_pause);
    if (!still_named(names_fd_, file, fd)) continue;
    if (auto r = parse_caller_record(read_all(fd, file))) keys = r->keys;
    remove_entry(names_fd_, file);
    removed = true;
    break;
  }
  for (const std::string& k : keys) drop_key_index(k, key);
  return true;
}

void LinuxCallerStore::drop_key_index(const std::string& k, const std::string& key) {
  const std::string index = sha256_hex(k);
  int kf = open_record(keys_fd_, index);
  if (kf < 0) return;
  Fd kg(kf);
  auto owner = parse_key(read_all(kf, index), k);
  if (owner && caller_key(*owner) == key) remove_entry(keys_fd_, index);
}

void LinuxCallerStore::for_each(const std::function<void(const CallerRecord&)>& each) {
  if (!open(false)) return;
  int scan = openat(names_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) fail_errno(errno, "names");
  DIR* dir = fdopendir(scan);
  if (!dir) {
    int err = errno;
    ::close(scan);
    fail_errno(err, "names");
  }
  struct Closer {
    DIR* d;
    ~Closer() { closedir(d); }
  } closer{dir};
  time_t now = time(nullptr);
  errno = 0;
  while (dirent* e = readdir(dir)) {
    std::string file = e->d_name;
    if (file == "." || file == "..") continue;
    if (file[0] == '.') {
      // A new record's file a door killed mid-way left: gone after an hour.
      struct stat st {};
      if (file.rfind(".new.", 0) == 0 &&
          fstatat(names_fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_mtime < now - 3600)
        unlinkat(names_fd_, file.c_str(), 0);
      continue;
    }
    std::optional<CallerRecord> r;
    int fd = open_record(names_fd_, file);
    if (fd == -1) continue;  // removed meanwhile
    if (fd >= 0) {
      Fd guard(fd);
      r = parse_caller_record(read_all(fd, file));
      if (r && record_file(caller_key(r->name)) != file) r.reset();
    }
    if (!r) {
      ++unusable_;
      if (each_unusable) each_unusable(file);
      continue;
    }
    each(*r);
  }
}

uint64_t LinuxCallerStore::remove_traces(std::string_view name) {
  if (!open(false)) return 0;
  const std::string key = caller_key(name);
  uint64_t removed = 0;
  for (int dir_fd : {names_fd_, keys_fd_}) {
    int scan = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0) fail_errno(errno, kCallersStoreDir);
    DIR* dir = fdopendir(scan);
    if (!dir) {
      int err = errno;
      ::close(scan);
      fail_errno(err, kCallersStoreDir);
    }
    struct Closer {
      DIR* d;
      ~Closer() { closedir(d); }
    } closer{dir};
    std::vector<std::string> gone;
    while (dirent* e = readdir(dir)) {
      std::string file = e->d_name;
      if (file == "." || file == "..") continue;
      // Records are looked into only where a door left one half made.
      if (dir_fd == names_fd_ && file.rfind(".new.", 0) != 0) continue;
      int fd = open_record(dir_fd, file);
      if (fd < 0) continue;
      Fd guard(fd);
      std::string text = read_all(fd, file), named;
      // Whole or not, whatever line names a caller says whose it is.
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (line.rfind("name=", 0) == 0 && caller_key(line.substr(5)) == key) named = line;
        at = end + 1;
      }
      if (!named.empty()) gone.push_back(file);
    }
    for (const std::string& file : gone) {
      remove_entry(dir_fd, file);
      ++removed;
    }
  }
  return removed;
}

std::optional<CallerRecord> LinuxCallerStore::find_by_key(std::string_view key) {
  if (!open(false)) return std::nullopt;
  const std::string index = sha256_hex(key);
  int fd = open_record(keys_fd_, index);
  if (fd < 0) return std::nullopt;
  Fd guard(fd);
  auto name = parse_key(read_all(fd, index), key);
  if (!name) return std::nullopt;
  auto r = find(*name);
  if (!r || std::find(r->keys.begin(), r->keys.end(), key) == r->keys.end()) return std::nullopt;
  return r;
}

void LinuxCallerStore::update_address(std::string_view address,
                                      const std::function<bool(AddressRecord&)>& change) {
  const std::string file = file_name_for(address);
  bool have_store = open(false);
  for (Deadline deadline(lock_wait_seconds);; deadline.check(file)) {
    int fd = have_store ? open_record(addresses_fd_, file, O_RDWR) : -1;
    if (fd == -2) {
      // Not one the store may use: it is set aside as if empty.
      remove_entry(addresses_fd_, file);
      continue;
    }
    if (fd == -1) {
      // None yet: made only when the change keeps something.
      AddressRecord r;
      if (!change(r) || empty_address(r)) return;
      if (!have_store) have_store = open(true);
      if (put(addresses_fd_, file, address_text(r), false, options())) return;
      continue;  // another door made it meanwhile: its record is changed instead
    }
    Fd guard(fd);
    lock(fd, deadline.left(), file, lock_pause);
    if (!still_named(addresses_fd_, file, fd)) continue;
    AddressRecord r = parse_address(read_all(fd, file)).value_or(AddressRecord{});
    if (!change(r)) return;
    if (empty_address(r)) remove_entry(addresses_fd_, file);
    else put(addresses_fd_, file, address_text(r), true, options());
    return;
  }
}

}  // namespace vormica
