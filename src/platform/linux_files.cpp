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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "base/failure.h"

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

  explicit LockWaiter(int fd) : st_(std::make_shared<State>()) {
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
    int fd = -1, ready = -1, err = 0;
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
      if (flock(st->fd, LOCK_EX) == 0) {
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

bool LinuxFileSystem::lock_exclusive(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) fail_errno(errno, "lock");
  LockWaiter waiter(fd);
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
  auto try_open = [&](const std::string& n) {
    fd = openat(dir_fd, n.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENOENT) fail_errno(errno, n);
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
  guard.fd = -1;
  return std::make_unique<FdInFile>(fd);
}

void LinuxFileSystem::append(std::string_view name_view, std::string_view bytes) {
  check_plain_name(name_view);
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

void LinuxFileSystem::append_bounded(std::string_view name_view, std::string_view bytes,
                                     uint64_t limit, std::string_view old_view) {
  check_plain_name(name_view);
  check_plain_name(old_view);
  const std::string name(name_view), old_name(old_view);
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kFindAttempts) throw Failure(kPathFileAccess, name);
    bool created = false;
    int fd = openat(dir_fd_, name.c_str(), kFlags | O_EXCL, new_file_mode());
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      fd = openat(dir_fd_, name.c_str(), kFlags, new_file_mode());
      if (fd < 0 && errno == ENOENT) continue;  // renamed away meanwhile
    }
    if (fd < 0) fail_errno(errno, name);
    // Another node may have renamed the file while this one waited for its lock.
    if (!lock_named(fd, name, name)) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      fail_errno(err, name);
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) + bytes.size() > limit) {
      // Renamed under the lock: a writer waiting on it finds the name gone and starts anew.
      int err = renameat(dir_fd_, name.c_str(), dir_fd_, old_name.c_str()) == 0 ? 0 : errno;
      ::close(fd);
      if (err != 0) fail_errno(err, name);
      continue;
    }
    write_whole(fd, name, created, bytes, name);
    return;
  }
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
}

bool LinuxFileSystem::rewrite(std::string_view name_view, const Rewrite& filter) {
  check_plain_name(name_view);
  std::string name(name_view);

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
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  finish_rewrite(fd, entry);

  // The new content goes whole to a file beside the old one: unnamed where the file system
  // allows (nothing is left of it if the door dies), else named after it.
  const std::string stored = entry + kStoredSuffix, writing = entry + kWritingSuffix;
  int out = openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, st.st_mode & 0777);
  bool unnamed = out >= 0;
  if (!unnamed) {
    out = openat(dir_fd_, writing.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                 st.st_mode & 0777);
    if (out < 0) fail_errno(errno, name);
  }
  FdGuard out_guard{out};
  bool stored_named = false;
  try {
    std::unique_ptr<InFile> in = read_locked(dir_fd_, entry, fd);
    uint64_t kept = 0;
    auto keep = [&](std::string_view bytes) {
      write_all_at(out, kept, bytes, name);
      kept += bytes.size();
    };
    if (!filter(*in, keep)) {
      if (!unnamed) unlinkat(dir_fd_, writing.c_str(), 0);
      return false;
    }
    if (kept == 0) {
      if (!unnamed) unlinkat(dir_fd_, writing.c_str(), 0);
      if (ftruncate(fd, 0) != 0) fail_errno(errno, name);
      if (fsync(fd) != 0) fail_errno(errno, name);
      return true;
    }
    // Whole on the disk and named before the file is touched: from here on a door that dies
    // leaves what the next one finishes.
    fchmod(out, st.st_mode & 0777);
    if (fsync(out) != 0) fail_errno(errno, name);
    if (unnamed) {
      std::string path = "/proc/self/fd/" + std::to_string(out);
      if (linkat(AT_FDCWD, path.c_str(), dir_fd_, stored.c_str(), AT_SYMLINK_FOLLOW) != 0)
        fail_errno(errno, name);
    } else if (renameat(dir_fd_, writing.c_str(), dir_fd_, stored.c_str()) != 0) {
      fail_errno(errno, name);
    }
    stored_named = true;
    copy_into(out, kept, fd, name);
    unlinkat(dir_fd_, stored.c_str(), 0);
  } catch (...) {
    // Not yet stored whole: the file is untouched and the copy goes. Stored: the copy stays
    // for the next door to finish with.
    if (!stored_named && !unnamed) unlinkat(dir_fd_, writing.c_str(), 0);
    throw;
  }
  return true;
}

void LinuxFileSystem::finish_rewrite(int fd, const std::string& entry) {
  const std::string stored = entry + kStoredSuffix, writing = entry + kWritingSuffix;
  unlinkat(dir_fd_, writing.c_str(), 0);  // a copy never finished: the file is as it was
  int from = openat(dir_fd_, stored.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (from < 0) {
    if (errno == ENOENT || errno == ESTALE) return;
    fail_errno(errno, entry);
  }
  FdGuard from_guard{from};
  struct stat st {};
  if (fstat(from, &st) != 0) fail_errno(errno, entry);
  if (!S_ISREG(st.st_mode)) return;
  // The append's descriptor writes only at the end: the file is opened again to be written.
  int to = fd;
  FdGuard to_guard{-1};
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) || (flags & O_ACCMODE) == O_RDONLY) {
    to = to_guard.fd = openat(dir_fd_, entry.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (to < 0) fail_errno(errno, entry);
  }
  copy_into(from, static_cast<uint64_t>(st.st_size), to, entry);
  unlinkat(dir_fd_, stored.c_str(), 0);
}

void LinuxFileSystem::copy_into(int from, uint64_t size, int to, const std::string& name) {
  char buf[65536];
  for (uint64_t at = 0; at < size;) {
    ssize_t r = ::pread(from, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - at)),
                        static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail_errno(errno, name);
    if (r == 0) fail_errno(EIO, name);
    write_all_at(to, at, std::string_view(buf, static_cast<size_t>(r)), name);
    at += static_cast<uint64_t>(r);
  }
  if (ftruncate(to, static_cast<off_t>(size)) != 0) fail_errno(errno, name);
  if (fsync(to) != 0) fail_errno(errno, name);
}

}  // namespace vormica

namespace vormica {

bool LinuxFileSystem::rewrite_private(std::string_view name_view, const Rewrite& filter) {
  check_plain_name(name_view);
  std::string name(name_view);
  // The file is owner only before anything is written to it: the rewrite's new file takes
  // the old one's mode.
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
    replaced = rewrite(name, filter);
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
