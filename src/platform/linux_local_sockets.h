// Unix stream sockets on Linux.
#pragma once

#include "platform/local_sockets.h"

namespace vormica {

class LinuxLocalSockets : public LocalSockets {
 public:
  int open_directory(const std::string& base) override;
  Listener listen(int dir_fd, const std::string& dir_path, const std::string& name) override;
  void remove(int dir_fd, const std::string& name) override;
  int accept(int listen_fd) override;
  void adopt(int fd) override;
  long send(int fd, std::string_view bytes) override;
  long receive(int fd, char* buf, size_t size) override;
  void close(int fd) override;
  int always_readable() override;
  bool any_ready(std::span<const WaitFd> fds) override;
  int open_group() override;
  void watch(int group, int fd, bool output) override;
};

// For the commands that reach a door's socket (`who`, `monitor`).
// Waits until one of the descriptors is ready or timeout_ms has passed (-1: no bound), and
// marks each; false when the wait itself failed (a signal is no failure).
bool wait_ready(std::span<WaitFd> fds, int timeout_ms);
// Sends all of `bytes` on a blocking connection; false when it failed.
bool send_all(int fd, std::string_view bytes);
// Makes a connection blocking.
void set_blocking(int fd);
// Room for `wanted` more open descriptors, where the hard limit allows.
void allow_descriptors(size_t wanted);

}  // namespace vormica
