#include "platform/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>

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
  struct stat named {}, held {};
  if (fstatat(dir_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (fstat(fd, &held) != 0) return false;
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// How often a writer looks for its file again when others keep creating, removing or
// replacing it under its hands.
constexpr int kFindAttempts = 100;

// Closes a descriptor on scope exit.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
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
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) fail_errno(errno, "lock");
    wait_check();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    double waited = static_cast<double>(now.tv_sec - start.tv_sec) +
                    static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    if (waited >= lock_wait_seconds) return false;
    // A signal cuts the pause short; the check then hears it.
    timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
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

  write_whole(fd, entry, created, bytes, name);
}

void LinuxFileSystem::write_whole(int fd, const std::string& entry, bool created,
                                  std::string_view bytes, const std::string& name) {
  int err = 0;
  struct stat st{};
  bool regular = false;
  if (err == 0 && fstat(fd, &st) != 0) err = errno;
  if (err == 0) {
    regular = S_ISREG(st.st_mode);
    if (!regular) err = EISDIR;
  }
  off_t old_size = regular ? st.st_size : 0;

  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w == 0) {
      err = ENOSPC;
    } else if (errno != EINTR) {
      err = errno;
    }
  }

  if (err != 0) {
    // Put the file back as it was: cut to its old length, or gone if this call made it.
    if (regular) {
      while (ftruncate(fd, old_size) != 0 && errno == EINTR) {
      }
    }
    if (created && old_size == 0) unlinkat(dir_fd_, entry.c_str(), 0);
  }
  flock(fd, LOCK_UN);
  ::close(fd);
  if (err != 0) fail_errno(err, name);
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

  // Open the file and lock it as the append does; a file replaced or removed meanwhile retries.
  int fd = -1;
  std::string entry;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (attempt == kFindAttempts) throw Failure(kPathFileAccess, name);
    auto found = find_entry_ignoring_case(dir_fd_, name);
    if (!found) throw Failure(kFileNotFound, name);
    entry = *found;
    fd = openat(dir_fd_, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      fail_errno(errno, name);
    }
    if (!lock_named(fd, entry, name)) fd = -1;
  }
  FdGuard guard{fd};  // closing it releases the lock, after the rename
  struct stat st {};
  if (fstat(fd, &st) != 0) fail_errno(errno, name);
  if (!S_ISREG(st.st_mode)) throw Failure(kPathFileAccess, name);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // The new content goes to a file of this process's own in the same directory.
  std::string temp;
  int out = -1;
  for (int n = 0; out < 0; ++n) {
    if (n == 100) throw Failure(kPathFileAccess, name);
    temp = "VORMICA" + std::to_string(getpid()) + "_" + std::to_string(n) + ".TMP";
    out = openat(dir_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                 st.st_mode & 0777);
    if (out < 0 && errno != EEXIST) fail_errno(errno, name);
  }
  FdGuard out_guard{out};
  try {
    int in_fd = dup(fd);
    if (in_fd < 0) fail_errno(errno, name);
    FdInFile in(in_fd);
    size_t kept = 0;
    auto keep = [&](std::string_view bytes) {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t w = ::write(out, bytes.data() + done, bytes.size() - done);
        if (w > 0) done += static_cast<size_t>(w);
        else if (w == 0) fail_errno(ENOSPC, name);
        else if (errno != EINTR) fail_errno(errno, name);
      }
      kept += bytes.size();
    };
    if (!filter(in, keep)) {
      unlinkat(dir_fd_, temp.c_str(), 0);
      return false;
    }
    if (kept == 0) {
      unlinkat(dir_fd_, temp.c_str(), 0);
      if (unlinkat(dir_fd_, entry.c_str(), 0) != 0) fail_errno(errno, name);
      return true;
    }
    // On the disk before it takes the old file's place: a crash leaves one or the other.
    fchmod(out, st.st_mode & 0777);
    if (fsync(out) != 0) fail_errno(errno, name);
    if (renameat(dir_fd_, temp.c_str(), dir_fd_, entry.c_str()) != 0) fail_errno(errno, name);
  } catch (...) {
    unlinkat(dir_fd_, temp.c_str(), 0);
    throw;
  }
  return true;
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
