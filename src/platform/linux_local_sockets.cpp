#include "platform/linux_local_sockets.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/linux_node_claims.h"

namespace vormica {

namespace {

bool peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid() || cred.uid == 0;
}

bool fill_address(sockaddr_un& a, const std::string& path) {
  a = {};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  path.copy(a.sun_path, path.size());
  return true;
}

}  // namespace

int LinuxLocalSockets::open_directory(const std::string& base) { return open_runtime_dir(base); }

LocalSockets::Listener LinuxLocalSockets::listen(int dir_fd, const std::string& dir_path,
                                                 const std::string& name) {
  Listener out;
  // Bound through the open directory, so a directory swapped in meanwhile is not used.
  std::string through = "/proc/self/fd/" + std::to_string(dir_fd);
  std::string path = (access(through.c_str(), F_OK) == 0 ? through : dir_path) + "/" + name;
  sockaddr_un addr;
  if (!fill_address(addr, path)) return out;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  auto bind_it = [&] {
    mode_t old = umask(0177);  // the socket is the user's alone (0600)
    int r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    return r == 0;
  };
  bool bound = bind_it();
  if (!bound && errno == ENOENT) out.result = Listen::kNoDirectory;
  if (!bound && errno == EADDRINUSE) {
    // A socket of that name: a live process's, or one left by a process that died.
    struct stat s {};
    bool stale = false;
    if (fstatat(dir_fd, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(s.st_mode)) {
      int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (probe >= 0) {
        stale = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                errno == ECONNREFUSED;
        ::close(probe);
      }
    }
    // Another process may have removed the stale socket first: gone either way, the name is free.
    if (stale && (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT)) bound = bind_it();
    if (!bound) out.result = Listen::kInUse;
  }
  if (!bound || ::listen(fd, 16) != 0) {
    ::close(fd);
    return out;
  }
  return {fd, Listen::kListening};
}

void LinuxLocalSockets::remove(int dir_fd, const std::string& name) {
  unlinkat(dir_fd, name.c_str(), 0);
}

int LinuxLocalSockets::accept(int listen_fd) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (peer_allowed(fd)) return fd;
    ::close(fd);
  }
}

void LinuxLocalSockets::adopt(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

long LinuxLocalSockets::send(int fd, std::string_view bytes) {
  for (;;) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

long LinuxLocalSockets::receive(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = recv(fd, buf, size, MSG_DONTWAIT);
    if (n > 0) return n;
    if (n == 0) return -1;  // hung up
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

void LinuxLocalSockets::close(int fd) {
  if (fd >= 0) ::close(fd);
}

int LinuxLocalSockets::always_readable() { return eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK); }

bool LinuxLocalSockets::any_ready(std::span<const WaitFd> fds) {
  std::vector<pollfd> p;
  p.reserve(fds.size());
  for (const WaitFd& w : fds)
    if (w.fd >= 0) p.push_back({w.fd, static_cast<short>(POLLIN | (w.output ? POLLOUT : 0)), 0});
  return !p.empty() && poll(p.data(), p.size(), 0) != 0;
}

int LinuxLocalSockets::open_group() { return epoll_create1(EPOLL_CLOEXEC); }

void LinuxLocalSockets::watch(int group, int fd, bool output) {
  epoll_event e{};
  e.events = EPOLLIN | (output ? EPOLLOUT : 0u);
  e.data.fd = fd;
  if (epoll_ctl(group, EPOLL_CTL_MOD, fd, &e) != 0 && errno == ENOENT)
    epoll_ctl(group, EPOLL_CTL_ADD, fd, &e);
}

bool wait_ready(std::span<WaitFd> fds, int timeout_ms) {
  std::vector<pollfd> p;
  p.reserve(fds.size());
  for (const WaitFd& w : fds)
    p.push_back({w.fd, static_cast<short>(POLLIN | (w.output ? POLLOUT : 0)), 0});
  int r = poll(p.data(), p.size(), timeout_ms);
  for (size_t i = 0; i < fds.size(); ++i) fds[i].ready = r > 0 && p[i].revents != 0;
  return r >= 0 || errno == EINTR;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void set_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

void allow_descriptors(size_t wanted) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= wanted + 16) return;
  r.rlim_cur = std::min<rlim_t>(r.rlim_max, wanted + 16);
  setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace vormica
