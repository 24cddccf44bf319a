// Finding and reaching the doors' sockets in a working directory's .vormica/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vormica {

struct NodeSocket {
  int node = 0;
  std::string name;  // node-N.sock
};

// What a socket's entry was when it was reached, to remove it only if it is still that one.
struct SeenEntry {
  uint64_t inode = 0;
  int64_t changed_s = 0, changed_ns = 0;
};

// A connection to a node's socket, or why there is none.
struct NodeConnection {
  enum Result {
    kConnected,
    kStale,    // nobody listens: the door that made it died
    kBusy,     // its queue is full
    kRefused,  // not a socket, or its door runs as neither the directory's owner nor root
    kFailed,   // `error` says why
  } result = kFailed;
  int fd = -1;
  std::string error;
  SeenEntry seen;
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

  // Connects to a node's socket; `nonblocking` leaves the connection so.
  NodeConnection connect(const NodeSocket& s, bool nonblocking = false) const;
  // Removes a stale socket: the entry connect saw, and not one bound there since.
  void remove(const NodeSocket& s, const SeenEntry& seen) const;

 private:
  int fd_ = -1;
  unsigned owner_ = 0;
  std::string path_;
  std::vector<NodeSocket> sockets_;
};

}  // namespace vormica
