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
};

}  // namespace vormica
