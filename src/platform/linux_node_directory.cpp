#include "platform/linux_node_directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/nodes.h"

namespace vormica {

namespace {

bool has_door_def(int dir_fd) {
  struct stat st {};
  if (fstatat(dir_fd, "DOOR.DEF", &st, 0) == 0) return true;
  int fd = dup(dir_fd);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  bool found = false;
  while (dirent* e = readdir(d))
    if (strcasecmp(e->d_name, "DOOR.DEF") == 0) found = true;
  closedir(d);
  return found;
}

}  // namespace

NodeDirectory::~NodeDirectory() {
  if (fd_ >= 0) close(fd_);
}

bool NodeDirectory::open(const std::string& dir, std::string& why) {
  sockets_.clear();
  int base = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) {
    why = dir + " is not a directory";
    return false;
  }
  if (!has_door_def(base)) {
    close(base);
    why = "no DOOR.DEF in " + dir + ": not a door's working directory";
    return false;
  }
  path_ = dir + "/.vormica";
  fd_ = openat(base, ".vormica", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int err = errno;
  close(base);
  if (fd_ < 0) {
    if (err == ENOENT) return true;
    struct stat st {};
    bool foreign = err == EACCES && lstat(path_.c_str(), &st) == 0 && st.st_uid != geteuid();
    why =
        path_ + (foreign ? " belongs to another user" : " is not a directory (it is not followed)");
    return false;
  }
  struct stat st {};
  // The door's own user watches its nodes; root watches anyone's.
  if (fstat(fd_, &st) != 0 || (st.st_uid != geteuid() && geteuid() != 0)) {
    why = path_ + " belongs to another user";
    return false;
  }
  owner_ = st.st_uid;
  int listing = dup(fd_);
  DIR* d = listing < 0 ? nullptr : fdopendir(listing);
  if (!d) {
    if (listing >= 0) close(listing);
    why = path_ + " cannot be read";
    return false;
  }
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // node-N.sock, N a node number as the door writes it.
    if (name.size() < 11 || name.rfind("node-", 0) != 0 || !name.ends_with(".sock")) continue;
    int node = parse_node(name.substr(5, name.size() - 10));
    if (node > 0) sockets_.push_back({node, name});
  }
  closedir(d);
  std::sort(sockets_.begin(), sockets_.end(),
            [](const NodeSocket& a, const NodeSocket& b) { return a.node < b.node; });
  return true;
}

NodeConnection NodeDirectory::connect(const NodeSocket& s, bool nonblocking) const {
  NodeConnection out;
  auto failed = [&](int e) {
    out.result = e == ECONNREFUSED ? NodeConnection::kStale
                 : e == EAGAIN     ? NodeConnection::kBusy
                 : e == EPERM      ? NodeConnection::kRefused
                                   : NodeConnection::kFailed;
    out.error = std::strerror(e);
    return out;
  };
  // Only a socket is connected to: a link planted in a widened directory is not followed.
  struct stat st {};
  if (fstatat(fd_, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  out.seen = {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_ctim.tv_sec),
              static_cast<int64_t>(st.st_ctim.tv_nsec)};
  if (!S_ISSOCK(st.st_mode)) return failed(EPERM);
  // The address names the socket through the open directory, as the door binds it: by
  // /proc/self/fd, or (without /proc) relative to the directory made current for the call.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string through = "/proc/self/fd/" + std::to_string(fd_);
  bool by_proc = access(through.c_str(), F_OK) == 0;
  std::string path = by_proc ? through + "/" + s.name : s.name;
  if (path.size() >= sizeof a.sun_path) return failed(ENAMETOOLONG);
  path.copy(a.sun_path, path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return failed(errno);
  int here = by_proc ? -1 : ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!by_proc && (here < 0 || fchdir(fd_) != 0)) {
    if (here >= 0) close(here);
    close(fd);
    return failed(ENOENT);
  }
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int e = errno;
  if (here >= 0) {
    if (fchdir(here) != 0) e = errno;
    close(here);
  }
  if (r != 0) {
    close(fd);
    return failed(e);
  }
  // The door behind the socket must run as the directory's owner (or root): anyone else's
  // socket would be sent what the sysop types.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      (cred.uid != owner_ && cred.uid != 0)) {
    close(fd);
    return failed(EPERM);
  }
  out.result = NodeConnection::kConnected;
  out.fd = fd;
  out.error.clear();
  return out;
}

void NodeDirectory::remove(const NodeSocket& s, const SeenEntry& seen) const {
  // A door that has just claimed the node may have put its own socket there meanwhile (its
  // inode number may even be the old one's, but not its change time as well).
  struct stat st {};
  if (fstatat(fd_, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == seen.inode &&
      st.st_ctim.tv_sec == seen.changed_s && st.st_ctim.tv_nsec == seen.changed_ns)
    unlinkat(fd_, s.name.c_str(), 0);
}

}  // namespace vormica
