// Finding and reaching the doors' sockets in .vormica/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "monitor/protocol.h"

namespace vormica::cli {

struct NodeSocket {
  int node = 0;
  std::string name;  // node-N.sock
};

// A working directory's .vormica/, open. The sockets are reached through the open directory,
// so a path of any length works and the directory cannot be swapped for another meanwhile.
class NodeDirectory {
 public:
  NodeDirectory() = default;
  ~NodeDirectory();
  NodeDirectory(const NodeDirectory&) = delete;
  NodeDirectory& operator=(const NodeDirectory&) = delete;

  // Opens `dir`'s .vormica/ and lists its node sockets, by node. False (with a reason) when
  // `dir` holds no DOOR.DEF, or .vormica is there but is not a directory this user may watch
  // (its owner's, or anyone's for root). No sockets and true when .vormica is missing.
  bool open(const std::string& dir, std::string& why);
  const std::vector<NodeSocket>& sockets() const { return sockets_; }

  // Connects to a node's socket; -1 with errno set when it fails: ECONNREFUSED nobody listens
  // (a stale socket), EAGAIN its queue is full, EPERM the entry is not a socket or the door
  // behind it runs as neither the directory's owner nor root. `nonblocking` leaves the
  // connection so; `seen`, when given, is set to what the entry was.
  int connect(const NodeSocket& s, bool nonblocking = false, struct stat* seen = nullptr) const;
  // Removes a stale socket: the entry connect saw, and not one bound there since.
  void remove(const NodeSocket& s, const struct stat& seen) const;

 private:
  int fd_ = -1;
  uid_t owner_ = 0;
  std::string path_;
  std::vector<NodeSocket> sockets_;
};

// A node number as `monitor` takes it: decimal digits, 1 to 65535; 0 when it is not one.
int parse_node(const std::string& text);

// Reads the next frame within timeout_ms; false on a timeout, a hang-up or a malformed stream.
bool read_frame(int fd, monitor::FrameReader& in, monitor::Frame& f, int timeout_ms);
bool send_all(int fd, const std::string& bytes);

}  // namespace vormica::cli
