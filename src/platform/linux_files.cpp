#include "platform/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "base/failure.h"
#include "base/scope_guard.h"

namespace vormica {
namespace {

[[noreturn]] void fail_errno(int err, const std::string& what) {
  throw Failure(failure_code_for_errno(err), what);
}

// True when `name` exists in dir_fd (a dangling symlink counts: it is an entry).
bool entry_exists(int dir_fd, const std::string& name) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  fail_errno(errno, name);
}

class FdInFile : public InFile {
 public:
  explicit FdInFile(int fd) : fd_(fd) {}
  ~FdInFile() override { ::close(fd_); }
  FdInFile(const FdInFile&) = delete;
  FdInFile& operator=(const FdInFile&) = delete;

  size_t read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) fail_errno(errno, "read");
    }
  }

  size_t read_at(uint64_t at, char* buf, size_t n) override {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, buf + got, n - got, static_cast<off_t>(at + got));
      if (r == 0) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        fail_errno(errno, "read");
      }
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
};

// True when `fd` is still the file `entry` names: while a writer waited for the lock, a
// rewrite on another node may have put a new file in its place or removed it.
bool still_named(int dir_fd, const std::string& entry, int fd) {
  struct stat named {
  }, held{};
  if (fstatat(dir_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (fstat(fd, &held) != 0) return false;
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// How often a writer looks for its file again when others keep creating, removing or
// replacing it under its hands.
constexpr int kFindAttempts = 100;

constexpr long kFuseMagic = 0x65735546, kNfsMagic = 0x6969;

long file_system_type(int fd) {
  struct statfs sf {};
  if (fstatfs(fd, &sf) != 0) return 0;
  return static_cast<long>(sf.f_type);
}

// True for a file on FUSE (GlusterFS) or NFS, where other machines share the file.
bool shared_file_system(int fd) {
  long type = file_system_type(fd);
  return type == kFuseMagic || type == kNfsMagic;
}

// Reads a file opened with O_DIRECT: through a buffer aligned as direct reads want, from the
// file's start on.
class DirectInFile : public InFile {
 public:
  explicit DirectInFile(int fd) : fd_(fd) {
    if (posix_memalign(&buf_, 4096, kSize) != 0) buf_ = nullptr;
    if (!buf_) throw Failure(kOutOfMemory, "read");
  }
  ~DirectInFile() override {
    free(buf_);
    ::close(fd_);
  }
  DirectInFile(const DirectInFile&) = delete;
  DirectInFile& operator=(const DirectInFile&) = delete;

  size_t read(char* out, size_t n) override {
    if (pos_ == len_) {
      len_ = fill(at_);
      at_ += len_;
      pos_ = 0;
      if (len_ == 0) return 0;
    }
    size_t k = std::min(n, len_ - pos_);
    std::memcpy(out, static_cast<char*>(buf_) + pos_, k);
    pos_ += k;
    return k;
  }

  size_t read_at(uint64_t at, char* out, size_t n) override {
    size_t got = 0;
    while (got < n) {
      uint64_t block = (at + got) / 4096 * 4096;
      size_t len = fill(block);
      size_t skip = static_cast<size_t>(at + got - block);
      if (len <= skip) break;
      size_t k = std::min(n - got, len - skip);
      std::memcpy(out + got, static_cast<char*>(buf_) + skip, k);
      got += k;
      pos_ = len_ = 0;  // the buffer no longer holds the sequential read's bytes
      at_ = 0;
    }
    return got;
  }

 private:
  static constexpr size_t kSize = 65536;
  size_t fill(uint64_t at) {
    for (;;) {
      ssize_t r = ::pread(fd_, buf_, kSize, static_cast<off_t>(at));
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) fail_errno(errno, "read");
    }
  }
  int fd_;
  void* buf_ = nullptr;
  uint64_t at_ = 0;
  size_t pos_ = 0, len_ = 0;
};

// What a rewrite reads the old content through, the lock on `locked` held. On FUSE the file is
// read past every cache of the machine's (O_DIRECT), so what another machine wrote under the
// lock is what is read; elsewhere the locked descriptor reads it.
std::unique_ptr<InFile> read_locked(int dir_fd, const std::string& entry, int locked) {
  if (file_system_type(locked) == kFuseMagic) {
    int fd =
        openat(dir_fd, entry.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat a {
    }, b{};
    if (fd >= 0 && fstat(fd, &a) == 0 && fstat(locked, &b) == 0 && a.st_ino == b.st_ino &&
        a.st_dev == b.st_dev)
      return std::make_unique<DirectInFile>(fd);
    if (fd >= 0) ::close(fd);
  }
  // The append's descriptor only writes: the file is opened again to be read.
  int mode = fcntl(locked, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_WRONLY) {
    int fd = openat(dir_fd, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) fail_errno(errno, entry);
    struct stat a {
    }, b{};
    if (fstat(fd, &a) != 0 || fstat(locked, &b) != 0 || a.st_ino != b.st_ino ||
        a.st_dev != b.st_dev) {
      ::close(fd);
      throw Failure(kPathFileAccess, entry);
    }
    return std::make_unique<FdInFile>(fd);
  }
  int fd = dup(locked);
  if (fd < 0) fail_errno(errno, entry);
  return std::make_unique<FdInFile>(fd);
}

// Writes all of `bytes` at offset `at`.
void write_all_at(int fd, uint64_t at, std::string_view bytes, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (w > 0) done += static_cast<size_t>(w);
    else if (w == 0) fail_errno(ENOSPC, name);
    else if (errno != EINTR) fail_errno(errno, name);
  }
}

// Closes a descriptor on scope exit.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The signal that cuts a helper's blocking flock short; its handler does nothing.
int interrupt_signal() { return SIGRTMIN + 4; }

extern "C" void on_interrupt(int) {}

void install_interrupt_handler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the flock must return
    sigaction(interrupt_signal(), &sa, nullptr);
    return true;
  }();
  (void)installed;
}

// A blocking flock in a helper thread, so that the lock is taken the moment it is free while
// the door's own thread waits on `ready_fd()` (readable once the helper is done) together
// with its line, monitors and signals. The helper blocks every signal but its interrupt, so
// the door's signals reach the door's thread. Given up on, the helper is interrupted; one
// that cannot be (a file system that ignores the interrupt) is left to finish alone, on its
// own descriptor, and lets go of a lock it gets too late.
class LockWaiter {
 public:
  enum Outcome { kWaiting, kLocked, kFailed, kAbandoned };

  LockWaiter(int fd, int operation) : st_(std::make_shared<State>()) {
    st_->operation = operation;
    st_->fd = dup(fd);
    if (st_->fd < 0) fail_errno(errno, "lock");
    st_->ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (st_->ready < 0) {
      int err = errno;
      ::close(st_->fd);
      fail_errno(err, "lock");
    }
    install_interrupt_handler();
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread(run, st_);
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      ::close(st_->fd);
      ::close(st_->ready);
      throw Failure(kOutOfMemory, "lock");
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  ~LockWaiter() {
    if (thread_.joinable()) abandon();
  }
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;

  int ready_fd() const { return st_->ready; }
  Outcome outcome() const { return static_cast<Outcome>(st_->outcome.load()); }
  int error() const { return st_->err; }

  // Stops waiting: true when the lock came first (it is then held), false when it is given up.
  bool abandon() {
    int expected = kWaiting;
    bool given_up = st_->outcome.compare_exchange_strong(expected, kAbandoned);
    // An interrupt that lands before the helper is inside flock is sent again.
    for (int i = 0; i < 200 && !st_->done.load(); ++i) {
      pthread_kill(thread_.native_handle(), interrupt_signal());
      pollfd p{st_->ready, POLLIN, 0};
      poll(&p, 1, 1);
    }
    if (st_->done.load()) thread_.join();
    else thread_.detach();
    return !given_up && expected == kLocked;
  }

 private:
  struct State {
    int fd = -1, ready = -1, err = 0, operation = LOCK_EX;
    std::atomic<int> outcome{kWaiting};
    std::atomic<bool> done{false};
    ~State() {
      ::close(fd);
      ::close(ready);
    }
  };

  static void run(std::shared_ptr<State> st) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, interrupt_signal());
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    while (st->outcome.load() == kWaiting) {
      if (flock(st->fd, st->operation) == 0) {
        int expected = kWaiting;
        if (!st->outcome.compare_exchange_strong(expected, kLocked)) flock(st->fd, LOCK_UN);
        break;
      }
      if (errno == EINTR) continue;
      st->err = errno;
      int expected = kWaiting;
      st->outcome.compare_exchange_strong(expected, kFailed);
      break;
    }
    uint64_t one = 1;
    ssize_t w = write(st->ready, &one, sizeof one);
    (void)w;
    st->done.store(true);
  }

  std::shared_ptr<State> st_;
  std::thread thread_;
};

// A stored rewrite, NAME.NEW: a header saying what it replaces, then one hash per block of
// the old content, then the new content. A door applies it only to the file it was made for:
// the same inode holding the old content, or the old content part overwritten by this very
// copy (a door killed while writing it in place), or the new content already.
constexpr char kMagic[8] = {'V', 'R', 'M', 'R', 'W', '0', '1', '\n'};
// Magic, inode, old size, new size, new content's hash, flags, birth time, the header's hash.
constexpr size_t kHeaderBytes = 64;
// The granularity a killed write can stop at: a page, and the copy writes whole 64 KiB
// chunks at their own offsets.
constexpr uint64_t kBlockBytes = 4096;
constexpr uint64_t kCopyChunk = 65536;
constexpr uint64_t kMaxOldBytes = 256ull * 1024 * 1024;  // a file no rewrite takes on
constexpr uint64_t kPrivateLimit = 64ull * 1024 * 1024;
constexpr uint64_t kFlagPrivate = 1;

uint64_t fnv(std::string_view bytes, uint64_t h = 0xcbf29ce484222325ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
uint64_t get64(std::string_view in, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

uint64_t block_count(uint64_t size) { return (size + kBlockBytes - 1) / kBlockBytes; }
uint64_t header_size(uint64_t old_size) { return kHeaderBytes + 8 * block_count(old_size); }

struct Stored {
  // The file's inode and birth time (0 where the file system keeps none): who it is for.
  uint64_t ino = 0, born = 0, old_size = 0, new_size = 0, new_hash = 0, flags = 0;
  std::vector<uint64_t> old_blocks;
  std::string_view content;
};

// The header for new content of `new_size` bytes hashing to `new_hash` that replaces the
// old content hashed block by block in `old_blocks`.
std::string make_header(const Stored& s) {
  std::string h(kMagic, sizeof kMagic);
  put64(h, s.ino);
  put64(h, s.old_size);
  put64(h, s.new_size);
  put64(h, s.new_hash);
  put64(h, s.flags);
  put64(h, s.born);
  std::string blocks;
  for (uint64_t b : s.old_blocks) put64(blocks, b);
  put64(h, fnv(blocks, fnv(h)));
  return h + blocks;
}

// Reads a stored copy's bytes into `s`; empty when whole, else why it is not.
std::string parse_stored(std::string_view bytes, Stored& s, uint64_t rewrite_limit) {
  if (bytes.size() < kHeaderBytes || bytes.substr(0, sizeof kMagic) != std::string_view(kMagic, 8))
    return "it has no header (left by an older door, or not a door's)";
  s.ino = get64(bytes, 8);
  s.old_size = get64(bytes, 16);
  s.new_size = get64(bytes, 24);
  s.new_hash = get64(bytes, 32);
  s.flags = get64(bytes, 40);
  s.born = get64(bytes, 48);
  uint64_t limit = (s.flags & kFlagPrivate) ? kPrivateLimit : rewrite_limit;
  if (s.old_size > kMaxOldBytes || s.new_size > std::max(limit, s.old_size))
    return "its sizes are out of bounds";
  uint64_t head = header_size(s.old_size);
  if (bytes.size() != head + s.new_size) return "it is not whole";
  std::string_view blocks = bytes.substr(kHeaderBytes, static_cast<size_t>(head - kHeaderBytes));
  if (fnv(blocks, fnv(bytes.substr(0, 56))) != get64(bytes, 56)) return "its header is damaged";
  s.content = bytes.substr(static_cast<size_t>(head));
  if (fnv(s.content) != s.new_hash) return "its content is damaged";
  for (size_t i = 0; i < blocks.size(); i += 8) s.old_blocks.push_back(get64(blocks, i));
  return "";
}

enum class Fit { kApply, kApplied, kStale };

// Whether the stored copy `s` was made for the file `now` (of inode `ino`) as it is: the old
// content, or the old content with a first part of the new one written over it (as a copy
// in place stops when killed), or the new content already.
Fit fit(const Stored& s, std::string_view now, uint64_t ino, uint64_t born) {
  // An inode number a removed file had may be given to a new one; its birth tells them apart.
  if (ino != s.ino || (born != 0 && s.born != 0 && born != s.born)) return Fit::kStale;
  const uint64_t size = now.size(), old_size = s.old_size, new_size = s.new_size;
  uint64_t common = 0;  // bytes the file and the new content share from the start
  while (common < std::min(size, new_size) && now[common] == s.content[common]) ++common;
  if (common == new_size && size == new_size) return Fit::kApplied;
  if (common == new_size && size == old_size) return Fit::kApply;  // all written, not yet cut
  if (size > old_size)  // written past the old end: the file is all new so far
    return common == size && size % kBlockBytes == 0 ? Fit::kApply : Fit::kStale;
  if (size != old_size) return Fit::kStale;
  // From some block on, the file is the old content.
  uint64_t first_old = block_count(old_size);
  while (first_old > 0) {
    uint64_t at = (first_old - 1) * kBlockBytes;
    std::string_view block = now.substr(at, std::min(kBlockBytes, size - at));
    if (fnv(block) != s.old_blocks[first_old - 1]) break;
    --first_old;
  }
  return first_old * kBlockBytes <= std::min(common, new_size) ? Fit::kApply : Fit::kStale;
}

// Reads all of `in` (at most `cap` bytes; more is a false return).
bool read_upto(InFile& in, uint64_t cap, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    size_t n = in.read_at(out.size(), buf, sizeof buf);
    if (n == 0) return true;
    out.append(buf, n);
    if (out.size() > cap) return false;
  }
}

// A file read whole into memory.
class MemoryInFile : public InFile {
 public:
  explicit MemoryInFile(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t read(char* buf, size_t n) override {
    size_t k = read_at(pos_, buf, n);
    pos_ += k;
    return k;
  }
  size_t read_at(uint64_t at, char* buf, size_t n) override {
    if (at >= bytes_.size()) return 0;
    size_t k = std::min<uint64_t>(n, bytes_.size() - at);
    std::memcpy(buf, bytes_.data() + at, k);
    return k;
  }

 private:
  std::string bytes_;
  uint64_t pos_ = 0;
};

// The file's birth time in nanoseconds; 0 where the file system does not keep one.
uint64_t birth_time(int fd) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return 0;
  return static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

int64_t change_time(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

std::tuple<uint64_t, uint64_t, int64_t, int64_t> ignore_key(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), change_time(st),
          static_cast<int64_t>(st.st_size)};
}

// Why a stored copy with status `st` is not even read: empty when it may be. It must be the
// door's user's; run by root (a backup), the owner of the file it is for is trusted too, who
// may write that file anyway.
std::string unusable(const struct stat& st, uint64_t rewrite_limit, uid_t file_owner) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  if (st.st_uid != geteuid() && !(geteuid() == 0 && st.st_uid == file_owner))
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_nlink != 1) return "it has more than one name (a hard link)";
  uint64_t most =
      header_size(kMaxOldBytes) + std::max({rewrite_limit, kPrivateLimit, kMaxOldBytes});
  if (static_cast<uint64_t>(st.st_size) > most) return "it is larger than any rewrite";
  return "";
}

// Reads the stored copy `stored` in `place` whose status is `st` into `bytes`; empty when read.
std::string read_stored(int place, const std::string& stored, const struct stat& st,
                        std::string& bytes) {
  int fd = openat(place, stored.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::string("it cannot be read: ") + std::strerror(errno);
  FdGuard guard{fd};
  struct stat now {};
  if (fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
    return "it changed while it was looked at";
  FdInFile in(dup(fd));
  if (!read_upto(in, static_cast<uint64_t>(st.st_size), bytes)) return "it grew while it was read";
  return "";
}

}  // namespace

std::optional<std::string> find_entry_ignoring_case(int dir_fd, const std::string& name) {
  if (entry_exists(dir_fd, name)) return name;
  std::string upper = upper_ascii(name);
  if (upper != name && entry_exists(dir_fd, upper)) return upper;

  int scan_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) fail_errno(errno, "directory");
  DIR* dir = fdopendir(scan_fd);
  if (!dir) {
    int err = errno;
    ::close(scan_fd);
    fail_errno(err, "directory");
  }
  std::optional<std::string> found;
  while (dirent* e = readdir(dir)) {
    if (equal_ignoring_case(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool LinuxFileSystem::lock_exclusive(int fd) { return lock_as(fd, LOCK_EX); }

bool LinuxFileSystem::lock_as(int fd, int operation) {
  if (flock(fd, operation | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) fail_errno(errno, "lock");
  LockWaiter waiter(fd, operation);
  double start = monotonic_seconds();
  try {
    for (;;) {
      if (waiter.outcome() == LockWaiter::kLocked) return true;
      if (waiter.outcome() == LockWaiter::kFailed) fail_errno(waiter.error(), "lock");
      double left = lock_wait_seconds - (monotonic_seconds() - start);
      if (left <= 0) break;
      int ms = static_cast<int>(std::min(left * 1000, 100.0)) + 1;
      double before = monotonic_seconds();
      lock_wait(waiter.ready_fd(), ms);
      // A wait that returns at once (keys waiting for the door) is not spun on.
      if (monotonic_seconds() - before < 0.001 && waiter.outcome() == LockWaiter::kWaiting) {
        pollfd p{waiter.ready_fd(), POLLIN, 0};
        poll(&p, 1, 10);
      }
    }
  } catch (...) {
    waiter.abandon();
    throw;
  }
  return waiter.abandon();
}

bool LinuxFileSystem::lock_named(int fd, const std::string& entry, const std::string& name) {
  bool locked = false;
  try {
    locked = lock_exclusive(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Another holder of the lock past the bound: the file is left as it is.
  if (!locked) {
    ::close(fd);
    throw Failure(kPermissionDenied, name + " is locked");
  }
  if (still_named(dir_fd_, entry, fd)) return true;
  ::close(fd);  // releases the lock
  return false;
}

mode_t LinuxFileSystem::new_file_mode() const {
  struct stat st;
  mode_t mode = 0640;
  if (fstat(dir_fd_, &st) == 0) mode &= st.st_mode;
  return mode;
}

LinuxFileSystem::LinuxFileSystem() {
  dir_fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) fail_errno(errno, "working directory");
}

LinuxFileSystem::~LinuxFileSystem() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::unique_ptr<InFile> LinuxFileSystem::open_read(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos)
    throw Failure(kBadFileName, "bad file name");
  size_t slash = path.rfind('/');
  std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (base.empty()) throw Failure(kBadFileName, "bad file name");

  // Directories are taken as written; relative ones from the working directory.
  int dir_fd = dir_fd_;
  FdGuard dir_guard{-1};
  if (slash != std::string_view::npos) {
    std::string dir(slash == 0 ? std::string_view("/") : path.substr(0, slash));
    dir_guard.fd = openat(dir_fd_, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_guard.fd < 0) {
      if (errno == ENOENT) throw Failure(kPathNotFound, dir);
      fail_errno(errno, dir);
    }
    dir_fd = dir_guard.fd;
  }

  // Open directly on a hit so the common case costs no directory scan.
  int fd = -1;
  std::string entry;
  auto try_open = [&](const std::string& n) {
    fd = openat(dir_fd, n.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENOENT) fail_errno(errno, n);
    entry = n;
    return fd >= 0;
  };
  if (!try_open(base) && !try_open(upper_ascii(base))) {
    auto found = find_entry_ignoring_case(dir_fd, base);
    if (!found) throw Failure(kFileNotFound, base);
    if (!try_open(*found)) throw Failure(kFileNotFound, base);
  }
  FdGuard guard{fd};

  // Only regular files: a directory cannot be read, and a FIFO would block.
  struct stat st;
  if (fstat(fd, &st) != 0) fail_errno(errno, base);
  if (!S_ISREG(st.st_mode)) throw Failure(kPathFileAccess, base);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (slash == std::string_view::npos) return read_whole(fd, guard.fd, entry, base);
  guard.fd = -1;
  return std::make_unique<FdInFile>(fd);
}

std::unique_ptr<InFile> LinuxFileSystem::read_whole(int fd, int& owned, const std::string& entry,
                                                    const std::string& name) {
  ScopeGuard flush([this] { flush_notices(); });
  // A rewrite stored beside the file and not yet finished (its door was killed) is finished
  // first, where the door may write the file; one stat when there is none.
  const std::string stored = entry + kStoredSuffix;
  struct stat any {};
  bool pending = fstatat(dir_fd_, stored.c_str(), &any, AT_SYMLINK_NOFOLLOW) == 0;
  if (!pending) {
    FdGuard own{open_fallback(false)};
    pending = own.fd >= 0 && fstatat(own.fd, stored.c_str(), &any, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (pending) {
    int w = openat(dir_fd_, entry.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (w >= 0 && lock_named(w, entry, name)) {
      FdGuard locked{w};
      finish_rewrite(w, entry);
    }
  }
  // Read at once under a shared lock: no writer is halfway through it meanwhile. Where the
  // file system has no locks at all (no writer can take one either), it is read as it is.
  bool locked = false;
  try {
    locked = lock_as(fd, LOCK_SH);
  } catch (const Failure&) {
  }
  if (!locked && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    throw Failure(kPermissionDenied, name + " is locked");
  std::string bytes;
  FdInFile in(dup(fd));
  bool small = read_upto(in, rewrite_limit, bytes);
  flock(fd, LOCK_UN);
  if (small) return std::make_unique<MemoryInFile>(std::move(bytes));
  // Larger than any rewrite leaves: read as it comes, from its start.
  owned = -1;
  return std::make_unique<FdInFile>(fd);
}

void LinuxFileSystem::append(std::string_view name_view, std::string_view bytes) {
  check_plain_name(name_view);
  ScopeGuard flush([this] { flush_notices(); });
  std::string name(name_view);
  constexpr int kBase = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

  // Find or create the entry and lock it; a race with another process creating, removing or
  // rewriting it retries.
  int fd = -1;
  bool created = false;
  std::string entry;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (attempt == kFindAttempts) throw Failure(kPathFileAccess, name);
    auto found = find_entry_ignoring_case(dir_fd_, name);
    if (found) {
      entry = *found;
      fd = openat(dir_fd_, entry.c_str(), kBase);
      if (fd < 0 && errno == ENOENT) continue;
    } else {
      entry = upper_ascii(name);
      fd = openat(dir_fd_, entry.c_str(), kBase | O_CREAT | O_EXCL, new_file_mode());
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0) fail_errno(errno, name);
    if (!lock_named(fd, entry, name)) {
      fd = -1;
      created = false;
    }
  }

  if (!created) {
    try {
      finish_rewrite(fd, entry);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }

  write_whole(fd, entry, created, bytes, name);
}

void LinuxFileSystem::write_whole(int fd, const std::string& entry, bool created,
                                  std::string_view bytes, const std::string& name) {
  // The lock is given back and the file closed however the write ends.
  auto release = [&] {
    flock(fd, LOCK_UN);
    ::close(fd);
  };
  bool regular = false;
  off_t old_size = 0;
  // A failure puts the file back as it was: cut to its old length, or gone if this call made it.
  auto fail = [&](int err) {
    if (regular) {
      while (ftruncate(fd, old_size) != 0 && errno == EINTR) {
      }
    }
    if (created && old_size == 0) unlinkat(dir_fd_, entry.c_str(), 0);
    release();
    fail_errno(err, name);
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) fail(errno);
  regular = S_ISREG(st.st_mode);
  if (!regular) fail(EISDIR);
  old_size = st.st_size;
  // On FUSE the machine's own idea of the file's end may be out of date (another machine wrote
  // or cut it): the end is asked of the file system itself and written at, not left to the
  // append flag.
  bool at_end = false;
  if (!bytes.empty() && file_system_type(fd) == kFuseMagic) {
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) fail(errno);
    old_size = static_cast<off_t>(sx.stx_size);
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_APPEND) != 0) fail(errno);
    at_end = true;
  }

  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = at_end ? ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                  old_size + static_cast<off_t>(done))
                       : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w == 0) {
      fail(ENOSPC);
    } else if (errno != EINTR) {
      fail(errno);
    }
  }

  // A shared file system may send the unlock ahead of writes it holds back: the next holder
  // on another machine must find them there. The bytes are written by then: a failure here
  // leaves them.
  if (!bytes.empty() && shared_file_system(fd) && fdatasync(fd) != 0) {
    int err = errno;
    release();
    fail_errno(err, name);
  }
  release();
}

uint64_t LinuxFileSystem::file_size(std::string_view name_view) {
  check_plain_name(name_view);
  std::string name(name_view);
  auto found = find_entry_ignoring_case(dir_fd_, name);
  if (!found) return 0;
  struct stat st;
  if (fstatat(dir_fd_, found->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    fail_errno(errno, name);
  }
  return static_cast<uint64_t>(st.st_size);
}

void LinuxFileSystem::remove(std::string_view name_view) {
  check_plain_name(name_view);
  std::string name(name_view);
  auto found = find_entry_ignoring_case(dir_fd_, name);
  if (!found) throw Failure(kFileNotFound, name);
  // Under the append's lock, so that a delete never lands inside another node's save. What
  // cannot be opened (no right to read it, not a plain file) is deleted as it is.
  int fd = openat(dir_fd_, found->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) throw Failure(kFileNotFound, name);
  FdGuard guard{fd};
  if (fd >= 0 && !lock_exclusive(fd)) throw Failure(kPermissionDenied, name + " is locked");
  if (unlinkat(dir_fd_, found->c_str(), 0) != 0) fail_errno(errno, name);
  // A rewrite the door stored for the file goes with it: it must never bring it back.
  const std::string stored = *found + kStoredSuffix;
  FdGuard own{open_fallback(false)};
  for (int place : {dir_fd_, own.fd}) {
    struct stat st {};
    if (place >= 0 && fstatat(place, stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid())
      unlinkat(place, stored.c_str(), 0);
  }
}

LinuxFileSystem::LinuxFileSystem(const std::string& dir) {
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) fail_errno(errno, dir);
}

void LinuxFileSystem::flush_notices() {
  std::vector<std::string> lines;
  lines.swap(notices_);
  for (const std::string& l : lines) notice(l);
}

int LinuxFileSystem::open_fallback(bool make) {
  constexpr const char* kDir = ".vormica";
  int fd = openat(dir_fd_, kDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && make && mkdirat(dir_fd_, kDir, 0700) == 0)
    fd = openat(dir_fd_, kDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool LinuxFileSystem::rewrite(std::string_view name_view, const Rewrite& filter) {
  check_plain_name(name_view);
  ScopeGuard flush([this] { flush_notices(); });
  return rewrite_file(std::string(name_view), filter, false);
}

bool LinuxFileSystem::rewrite_file(const std::string& name, const Rewrite& filter,
                                   bool owner_only) {
  // Open the file and lock it as the append does; a file replaced or removed meanwhile (by an
  // older door) retries.
  int fd = -1;
  std::string entry;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (attempt == kFindAttempts) throw Failure(kPathFileAccess, name);
    auto found = find_entry_ignoring_case(dir_fd_, name);
    if (!found) throw Failure(kFileNotFound, name);
    entry = *found;
    fd = openat(dir_fd_, entry.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      fail_errno(errno, name);
    }
    if (!lock_named(fd, entry, name)) fd = -1;
  }
  FdGuard guard{fd};  // closing it releases the lock
  struct stat st {};
  if (fstat(fd, &st) != 0) fail_errno(errno, name);
  if (!S_ISREG(st.st_mode)) throw Failure(kPathFileAccess, name);
  if (owner_only && (st.st_uid != geteuid() || st.st_nlink != 1))
    throw Failure(kPathFileAccess, name + " is not the door's user's own file");
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  finish_rewrite(fd, entry);
  // A file only its owner may use (the callers file) has the larger limit.
  const bool private_file = owner_only || (st.st_mode & 077) == 0;

  // What the new content replaces, block by block.
  std::unique_ptr<InFile> in = read_locked(dir_fd_, entry, fd);
  Stored made;
  made.ino = static_cast<uint64_t>(st.st_ino);
  made.born = birth_time(fd);
  made.flags = private_file ? kFlagPrivate : 0;
  {
    std::string chunk(kCopyChunk, '\0');  // whole chunks: a read past the caches costs each
    for (;;) {
      size_t n = in->read_at(made.old_size, chunk.data(), chunk.size());
      for (size_t at = 0; at < n; at += kBlockBytes)
        made.old_blocks.push_back(
            fnv(std::string_view(chunk.data() + at, std::min<size_t>(kBlockBytes, n - at))));
      made.old_size += n;
      if (made.old_size > kMaxOldBytes) throw Failure(kPathFileAccess, name + " is too large");
      if (n < chunk.size()) break;
    }
  }
  const uint64_t head = header_size(made.old_size);
  // A file already past the limit (made so by hand) may still be rewritten no larger.
  const uint64_t limit = std::max(private_file ? kPrivateLimit : rewrite_limit, made.old_size);

  // The new content goes whole to a file beside the old one (or, when a stranger's file holds
  // that place, into the door's own directory): unnamed where the file system allows
  // (nothing is left of it if the door dies), else named after it and made afresh.
  const std::string stored = entry + kStoredSuffix, writing = entry + kWritingSuffix;
  FdGuard fallback{-1};
  int place = dir_fd_;
  auto taken = [&](int dir) {
    struct stat any {};
    return fstatat(dir, stored.c_str(), &any, AT_SYMLINK_NOFOLLOW) == 0;
  };
  auto move_to_fallback = [&] {
    if (place != dir_fd_) return false;
    fallback.fd = open_fallback(true);
    if (fallback.fd < 0) return false;
    place = fallback.fd;
    return true;
  };
  if (taken(place) && (!move_to_fallback() || taken(place)))
    throw Failure(kPathFileAccess, stored + " is in the way");
  int out = -1;
  bool unnamed = false;
  for (;;) {
    out = openat(place, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed = out >= 0;
    if (unnamed) break;
    unlinkat(place, writing.c_str(), 0);
    out = openat(place, writing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out >= 0) break;
    if (errno != EEXIST || !move_to_fallback()) fail_errno(errno, name);
  }
  FdGuard out_guard{out};
  bool stored_named = false;
  try {
    uint64_t kept = 0, hash = fnv("");
    auto keep = [&](std::string_view bytes) {
      if (kept + bytes.size() > limit)
        throw Failure(kPathFileAccess,
                      name + ": a rewrite may leave at most " + std::to_string(limit) + " bytes");
      write_all_at(out, head + kept, bytes, name);
      hash = fnv(bytes, hash);
      kept += bytes.size();
    };
    if (!filter(*in, keep)) {
      if (!unnamed) unlinkat(place, writing.c_str(), 0);
      return false;
    }
    if (kept == 0) {
      if (!unnamed) unlinkat(place, writing.c_str(), 0);
      if (ftruncate(fd, 0) != 0) fail_errno(errno, name);
      if (fsync(fd) != 0) fail_errno(errno, name);
      return true;
    }
    made.new_size = kept;
    made.new_hash = hash;
    write_all_at(out, 0, make_header(made), name);
    // Whole on the disk and named before the file is touched: from here on a door that dies
    // leaves what the next one finishes.
    if (fsync(out) != 0) fail_errno(errno, name);
    if (unnamed) {
      std::string path = "/proc/self/fd/" + std::to_string(out);
      if (linkat(AT_FDCWD, path.c_str(), place, stored.c_str(), AT_SYMLINK_FOLLOW) != 0)
        fail_errno(errno, name);
    } else if (renameat(place, writing.c_str(), place, stored.c_str()) != 0) {
      fail_errno(errno, name);
    }
    stored_named = true;
    copy_into(out, head, kept, fd, name);
    unlinkat(place, stored.c_str(), 0);
  } catch (...) {
    // Not yet stored whole: the file is untouched and the copy goes. Stored: the copy stays
    // for the next door to finish with.
    if (!stored_named && !unnamed) unlinkat(place, writing.c_str(), 0);
    throw;
  }
  return true;
}

void LinuxFileSystem::finish_rewrite(int fd, const std::string& entry) {
  // A copy never finished: the file is as it was.
  unlinkat(dir_fd_, (entry + kWritingSuffix).c_str(), 0);
  finish_stored(dir_fd_, "", fd, entry);
  FdGuard fallback{open_fallback(false)};
  if (fallback.fd < 0) return;
  unlinkat(fallback.fd, (entry + kWritingSuffix).c_str(), 0);
  finish_stored(fallback.fd, ".vormica/", fd, entry);
}

void LinuxFileSystem::finish_stored(int place, const std::string& where, int fd,
                                    const std::string& entry) {
  const std::string stored = entry + kStoredSuffix;
  struct stat st {};
  if (fstatat(place, stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ESTALE) return;
    fail_errno(errno, entry);
  }
  if (ignored_.count(ignore_key(st))) return;
  struct stat target {};
  if (fstat(fd, &target) != 0) fail_errno(errno, entry);
  std::string why = unusable(st, rewrite_limit, target.st_uid), bytes;
  if (why.empty()) why = read_stored(place, stored, st, bytes);
  Stored s;
  if (why.empty()) why = parse_stored(bytes, s, rewrite_limit);
  if (why.empty()) {
    std::string now;
    std::unique_ptr<InFile> in = read_locked(dir_fd_, entry, fd);
    bool read = read_upto(*in, std::max(s.old_size, s.new_size), now);
    Fit f = read ? fit(s, now, static_cast<uint64_t>(target.st_ino), birth_time(fd)) : Fit::kStale;
    if (f == Fit::kApply) {
      int opened = -1;
      int to = writable_fd(fd, entry, opened);
      FdGuard to_guard{opened};
      write_into(s.content, to, entry);
    }
    if (f != Fit::kStale) {
      unlinkat(place, stored.c_str(), 0);
      return;
    }
    why = "it was made for the file as it was before it changed (or was replaced)";
  }
  set_aside(place, where, stored, st, why);
}

void LinuxFileSystem::set_aside(int place, const std::string& where, const std::string& stored,
                                const struct stat& st, const std::string& why) {
  const std::string aside = stored.substr(0, stored.size() - std::strlen(kStoredSuffix)) +
                            kAsideInfix + std::to_string(time(nullptr)) + "-" +
                            std::to_string(getpid());
  if (renameat2(place, stored.c_str(), place, aside.c_str(), RENAME_NOREPLACE) == 0) {
    notices_.push_back(where + stored + " set aside as " + where + aside + ", not applied: " + why);
    return;
  }
  ignored_.insert(ignore_key(st));
  notices_.push_back(where + stored +
                     " not applied and left where it is (the door may not move it): " + why);
}

int LinuxFileSystem::writable_fd(int fd, const std::string& entry, int& opened) {
  // The append's descriptor writes only at the end: the file is opened again to be written.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_APPEND) && (flags & O_ACCMODE) != O_RDONLY) return fd;
  opened = openat(dir_fd_, entry.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (opened < 0) fail_errno(errno, entry);
  if (!still_named(dir_fd_, entry, fd) || !still_named(dir_fd_, entry, opened))
    throw Failure(kPathFileAccess, entry);
  return opened;
}

void LinuxFileSystem::write_into(std::string_view bytes, int to, const std::string& name) {
  for (uint64_t at = 0; at < bytes.size(); at += kCopyChunk)
    write_all_at(to, at, bytes.substr(at, kCopyChunk), name);
  if (ftruncate(to, static_cast<off_t>(bytes.size())) != 0) fail_errno(errno, name);
  if (fsync(to) != 0) fail_errno(errno, name);
}

void LinuxFileSystem::copy_into(int from, uint64_t skip, uint64_t size, int to,
                                const std::string& name) {
  std::string buf(kCopyChunk, '\0');
  for (uint64_t at = 0; at < size;) {
    ssize_t r = ::pread(from, buf.data(), static_cast<size_t>(std::min(kCopyChunk, size - at)),
                        static_cast<off_t>(skip + at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail_errno(errno, name);
    if (r == 0) fail_errno(EIO, name);
    write_all_at(to, at, std::string_view(buf.data(), static_cast<size_t>(r)), name);
    at += static_cast<uint64_t>(r);
  }
  if (ftruncate(to, static_cast<off_t>(size)) != 0) fail_errno(errno, name);
  if (fsync(to) != 0) fail_errno(errno, name);
}

struct stat LinuxFileSystem::copy_whole(std::string_view name_view,
                                        const std::function<void(std::string_view)>& out) {
  check_plain_name(name_view);
  ScopeGuard flush([this] { flush_notices(); });
  const std::string name(name_view);
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (attempt == kFindAttempts) throw Failure(kPathFileAccess, name);
    fd = openat(dir_fd_, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EROFS))  // read as it is, nothing to finish
      fd = openat(dir_fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) fail_errno(errno, name);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw Failure(kPathFileAccess, name);
    }
    if (!lock_named(fd, name, name)) fd = -1;
  }
  FdGuard guard{fd};
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) finish_rewrite(fd, name);
  std::unique_ptr<InFile> in = read_locked(dir_fd_, name, fd);
  char buf[65536];
  for (uint64_t at = 0;;) {
    size_t n = in->read_at(at, buf, sizeof buf);
    if (n == 0) break;
    out(std::string_view(buf, n));
    at += n;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) fail_errno(errno, name);
  return st;
}

std::vector<std::string> stored_rewrite_findings(int dir_fd) {
  std::vector<std::string> lines;
  auto scan = [&](int place, const std::string& where) {
    int scan_fd = openat(place, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan_fd < 0) return;
    DIR* dir = fdopendir(scan_fd);
    if (!dir) {
      ::close(scan_fd);
      return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      const std::string shown = where + n;
      if (n.find(".NEW-ASIDE-") != std::string::npos) {
        lines.push_back(
            shown +
            ": a stored rewrite a door set aside and never applied; look at it, then remove it");
        continue;
      }
      if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".NEW") != 0) continue;
      struct stat st {};
      if (fstatat(place, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      struct stat target {};
      const std::string target_name = n.substr(0, n.size() - 4);
      uid_t owner = fstatat(dir_fd, target_name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0
                        ? target.st_uid
                        : geteuid();
      std::string why = unusable(st, kPrivateLimit, owner), bytes;
      Stored s;
      if (why.empty()) why = read_stored(place, n, st, bytes);
      if (why.empty()) why = parse_stored(bytes, s, kPrivateLimit);
      if (why.empty()) {
        lines.push_back(shown +
                        ": a rewrite a door stored and did not finish; the next door to lock " +
                        n.substr(0, n.size() - 4) + " finishes it or sets it aside");
        continue;
      }
      lines.push_back(shown + ": never applied, as " + why + "; remove it" +
                      (st.st_uid != geteuid() ? " (as its owner or root)" : ""));
    }
  };
  scan(dir_fd, "");
  int own = openat(dir_fd, ".vormica", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (own >= 0) {
    scan(own, ".vormica/");
    ::close(own);
  }
  return lines;
}

}  // namespace vormica

namespace vormica {

bool LinuxFileSystem::rewrite_private(std::string_view name_view, const Rewrite& filter) {
  check_plain_name(name_view);
  ScopeGuard flush([this] { flush_notices(); });
  std::string name(name_view);
  // The file is owner only before anything is written to it: the rewrite's new file takes
  // the old one's mode. Only the door's user's own file, opened without following a link.
  struct stat made {};
  bool created = false;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kFindAttempts) throw Failure(kPathFileAccess, name);
    auto found = find_entry_ignoring_case(dir_fd_, name);
    int fd = found ? openat(dir_fd_, found->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                   : openat(dir_fd_, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == ENOENT || errno == EEXIST) continue;  // removed or made meanwhile
      fail_errno(errno, name);
    }
    FdGuard guard{fd};
    if (fstat(fd, &made) != 0) fail_errno(errno, name);
    if (!S_ISREG(made.st_mode)) throw Failure(kPathFileAccess, name);
    if (made.st_uid != geteuid() || made.st_nlink != 1)
      throw Failure(kPathFileAccess, name + " is not the door's user's own file");
    if ((made.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) fail_errno(errno, name);
    created = !found;
    break;
  }
  // Removes the file this call made while it is still that empty file.
  auto unmake = [&] {
    struct stat now {};
    if (created && fstatat(dir_fd_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == made.st_dev && now.st_ino == made.st_ino && now.st_size == 0)
      unlinkat(dir_fd_, name.c_str(), 0);
  };
  bool replaced = false;
  try {
    replaced = rewrite_file(name, filter, true);
  } catch (...) {
    unmake();
    throw;
  }
  if (!replaced) unmake();
  return replaced;
}

}  // namespace vormica

namespace vormica {

// Logs that keep to a size: the call logs and ERRORS.DOR.
void LinuxFileSystem::append_rotating(std::string_view name_view, std::string_view bytes,
                                      uint64_t limit, int kept, bool exact) {
  check_plain_name(name_view);
  if (kept < 1) kept = 1;
  const std::string name(name_view);
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kFindAttempts) throw Failure(kPathFileAccess, name);
    std::string entry = name;
    if (!exact) {
      auto found = find_entry_ignoring_case(dir_fd_, name);
      entry = found ? *found : upper_ascii(name);
    }
    bool created = false;
    int fd = openat(dir_fd_, entry.c_str(), kFlags | O_CREAT | O_EXCL, new_file_mode());
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      fd = openat(dir_fd_, entry.c_str(), kFlags);
      if (fd < 0 && errno == ENOENT) continue;  // rotated away meanwhile
    }
    if (fd < 0) fail_errno(errno, name);
    // Another node may have rotated the file while this one waited for its lock.
    if (!lock_named(fd, entry, name)) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      fail_errno(err, name);
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) + bytes.size() > limit) {
      // Under the lock, oldest first, so that no copy is overwritten before it has moved on.
      // Only the holder of the current file's lock renames the old copies: a writer waiting
      // on it finds the name gone and starts anew on the new file.
      int err = 0;
      for (int i = kept - 1; i >= 1 && err == 0; --i) {
        std::string from = entry + "." + std::to_string(i),
                    to = entry + "." + std::to_string(i + 1);
        if (renameat(dir_fd_, from.c_str(), dir_fd_, to.c_str()) != 0 && errno != ENOENT)
          err = errno;
      }
      std::string first = entry + ".1";
      if (err == 0 && renameat(dir_fd_, entry.c_str(), dir_fd_, first.c_str()) != 0) err = errno;
      ::close(fd);
      if (err != 0) fail_errno(err, name);
      continue;
    }
    if (!created && !exact) {
      try {
        finish_rewrite(fd, entry);
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    write_whole(fd, entry, created, bytes, name);
    return;
  }
}

}  // namespace vormica
