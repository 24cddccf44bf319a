#include "platform/linux_node_claims.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <utility>

#include "base/failure.h"

namespace vormica {

namespace {
constexpr char kRuntimeDir[] = ".vormica";
}  // namespace

int open_runtime_dir(const std::string& base) {
  int b = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (b < 0) return -1;
  mkdirat(b, kRuntimeDir, 0700);  // fails harmlessly when something is there already
  int fd = openat(b, kRuntimeDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(b);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())) {
    close(fd);
    fd = -1;
  }
  return fd;
}

FreeNodes free_nodes(const std::string& base, int max) {
  FreeNodes r;
  // The flock locks held: device (major, minor) and inode, as the kernel lists them. A line
  // with "->" is a process waiting for a lock, not holding one.
  using Key = std::tuple<unsigned, unsigned, unsigned long>;
  std::set<Key> held;
  FILE* f = std::fopen("/proc/locks", "re");
  if (!f) return r;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strstr(line, "->") || !std::strstr(line, "FLOCK")) continue;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    char kind[16], mode[16], access[16];
    int pid = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid, &maj, &min,
                    &ino) == 7)
      held.emplace(maj, min, ino);
  }
  std::fclose(f);
  r.free = 0;
  int dir =
      open((base + "/" + kRuntimeDir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (int node = 1; node <= max; ++node) {
    struct stat st {};
    std::string name = "node-" + std::to_string(node) + ".lock";
    bool taken = dir >= 0 && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 held.count(Key(major(st.st_dev), minor(st.st_dev), st.st_ino)) != 0;
    if (taken) continue;
    ++r.free;
    if (r.lowest == 0) r.lowest = node;
  }
  if (dir >= 0) close(dir);
  return r;
}

LinuxNodeClaims::~LinuxNodeClaims() {
  if (lock_fd_ >= 0) close(lock_fd_);
  if (address_fd_ >= 0) close(address_fd_);
}

int LinuxNodeClaims::limit(std::string& problem) {
  if (setting_.empty()) return kDefaultAutoNodes;
  const char* v = setting_.c_str();
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || v[0] < '0' || v[0] > '9' || n < 1 || n > kMaxNodeNumber) {
    problem = "VORMICA_NODES is \"" + std::string(v) + "\": it must be a whole number from 1 to " +
              std::to_string(kMaxNodeNumber);
    return 0;
  }
  return static_cast<int>(n);
}

namespace {

// Locks the first free file of `name(1)` .. `name(count)` in the runtime directory for the
// life of the process: its index and descriptor, or 0 and -1 when every one is held.
std::pair<int, int> lock_first_free(int count, const std::function<std::string(int)>& name,
                                    const char* what) {
  int dir = open_runtime_dir(".");
  if (dir < 0)
    throw plain_failure(kPermissionDenied, std::string(kRuntimeDir) +
                                               " is not a directory of this user's that the door "
                                               "can make or open: no " +
                                               what + " can be claimed");
  for (int i = 1; i <= count; ++i) {
    std::string file = name(i);
    int fd =
        openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      int e = errno;
      close(dir);
      throw plain_failure(failure_code_for_errno(e), std::string(kRuntimeDir) + "/" + file +
                                                         " cannot be opened: " + std::strerror(e));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      close(dir);
      return {i, fd};
    }
    int e = errno;
    close(fd);
    if (e != EWOULDBLOCK && e != EINTR) {
      close(dir);
      throw plain_failure(failure_code_for_errno(e), std::string(kRuntimeDir) + "/" + file +
                                                         " cannot be locked: " + std::strerror(e));
    }
  }
  close(dir);
  return {0, -1};
}

}  // namespace

int LinuxNodeClaims::claim(int max) {
  auto [node, fd] = lock_first_free(
      max, [](int n) { return "node-" + std::to_string(n) + ".lock"; }, "node");
  if (node == 0) return 0;
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = fd;
  return node;
}

bool LinuxNodeClaims::claim_address(const std::string& address, int places) {
  // The address names a file: only an IP address's characters may reach the name.
  if (address.empty() || address.size() > 64 ||
      address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos)
    throw plain_failure(kBadFileName, "\"" + address + "\" is no IP address to claim a place for");
  auto [place, fd] = lock_first_free(
      places, [&](int n) { return "addr-" + address + "-" + std::to_string(n) + ".lock"; },
      "place for the caller's address");
  if (place == 0) return false;
  if (address_fd_ >= 0) close(address_fd_);
  address_fd_ = fd;
  return true;
}

}  // namespace vormica
