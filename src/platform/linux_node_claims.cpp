#include "platform/linux_node_claims.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

LinuxNodeClaims::~LinuxNodeClaims() {
  if (lock_fd_ >= 0) close(lock_fd_);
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

int LinuxNodeClaims::claim(int max) {
  int dir = open_runtime_dir(".");
  if (dir < 0)
    throw plain_failure(kPermissionDenied, std::string(kRuntimeDir) +
                                               " is not a directory of this user's that the door "
                                               "can make or open: no node can be claimed");
  for (int node = 1; node <= max; ++node) {
    std::string name = "node-" + std::to_string(node) + ".lock";
    int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      int e = errno;
      close(dir);
      throw plain_failure(failure_code_for_errno(e), std::string(kRuntimeDir) + "/" + name +
                                                         " cannot be opened: " + std::strerror(e));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      close(dir);
      if (lock_fd_ >= 0) close(lock_fd_);
      lock_fd_ = fd;
      return node;
    }
    int e = errno;
    close(fd);
    if (e != EWOULDBLOCK && e != EINTR) {
      close(dir);
      throw plain_failure(failure_code_for_errno(e), std::string(kRuntimeDir) + "/" + name +
                                                         " cannot be locked: " + std::strerror(e));
    }
  }
  close(dir);
  return 0;
}

}  // namespace vormica
