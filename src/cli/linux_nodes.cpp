#include "cli/linux_nodes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vormica::cli {

bool list_node_sockets(const std::string& dir, std::vector<NodeSocket>& out, std::string& why) {
  out.clear();
  struct stat base {};
  if (stat(dir.c_str(), &base) != 0 || !S_ISDIR(base.st_mode)) {
    why = dir + " is not a directory";
    return false;
  }
  std::string path = dir + "/.vormica";
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    why = path + " is not a directory (it is not followed)";
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    why = path + " belongs to another user";
    return false;
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    why = path + " cannot be read";
    return false;
  }
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // node-N.sock, N a number of up to five digits.
    if (name.size() < 11 || name.rfind("node-", 0) != 0 || !name.ends_with(".sock")) continue;
    std::string digits = name.substr(5, name.size() - 10);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    int node = std::stoi(digits);
    if (node > 65535 || std::to_string(node) != digits) continue;
    out.push_back({node, path + "/" + name});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const NodeSocket& a, const NodeSocket& b) { return a.node < b.node; });
  return true;
}

int connect_node(const NodeSocket& s) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (s.path.size() >= sizeof a.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  s.path.copy(a.sun_path, s.path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool read_frame(int fd, monitor::FrameReader& in, monitor::Frame& f, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    switch (in.next(f)) {
      case monitor::FrameReader::kFrame: return true;
      case monitor::FrameReader::kMalformed: return false;
      case monitor::FrameReader::kNeedMore: break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in.feed(buf, static_cast<size_t>(n));
  }
}

bool send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vormica::cli
