// Unix stream sockets of this machine, for the sysop's monitors: a socket listened on in the
// door's runtime directory, its connections served without ever blocking, and a descriptor
// that is always readable.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/waiter.h"

namespace vormica {

class LocalSockets {
 public:
  enum class Listen { kListening, kNoDirectory, kInUse, kFailed };
  struct Listener {
    int fd = -1;  // -1 unless kListening
    Listen result = Listen::kFailed;
  };

  virtual ~LocalSockets() = default;
  // Opens `base`/.vormica (made mode 0700 when missing): never followed when it is a symbolic
  // link, and used only when it is the user's own. -1 otherwise.
  virtual int open_directory(const std::string& base) = 0;
  // Listens on `name` in the open directory `dir_fd` (`dir_path` names it where the directory
  // cannot be reached through its descriptor); the socket is the user's alone. A socket of
  // that name left by a process that died is replaced; kNoDirectory when the directory was
  // removed meanwhile.
  virtual Listener listen(int dir_fd, const std::string& dir_path, const std::string& name) = 0;
  // Removes `name` from the open directory.
  virtual void remove(int dir_fd, const std::string& name) = 0;
  // One waiting connection of this user's or root's, non-blocking (anyone else's is closed
  // unanswered); -1 when none waits.
  virtual int accept(int listen_fd) = 0;
  // Makes a connection made elsewhere (one end of a socket pair) non-blocking.
  virtual void adopt(int fd) = 0;
  // Bytes sent; 0 when the socket takes none now; -1 when the connection failed.
  virtual long send(int fd, std::string_view bytes) = 0;
  // Bytes read; 0 when none waits; -1 when the peer hung up or the connection failed.
  virtual long receive(int fd, char* buf, size_t size) = 0;
  // Closes any descriptor these calls gave.
  virtual void close(int fd) = 0;
  // A new descriptor that is always readable.
  virtual int always_readable() = 0;
  // A set of descriptors waited on as one: the group's descriptor is readable while one of
  // them is ready (readable or hung up, or writable when watched for output). -1 when none
  // can be made.
  virtual int open_group() = 0;
  // Adds `fd` to the group, or changes whether its output is watched. A descriptor leaves the
  // group when it is closed.
  virtual void watch(int group, int fd, bool output) = 0;
  // Whether one of the descriptors would wake a wait now (readable, hung up, or writable
  // when `output`), without waiting.
  virtual bool any_ready(std::span<const WaitFd> fds) = 0;
};

}  // namespace vormica
