// Finding and reaching the doors' sockets in .vormica/.
#pragma once

#include <string>
#include <vector>

#include "monitor/protocol.h"

namespace vormica::cli {

struct NodeSocket {
  int node = 0;
  std::string path;  // .vormica/node-N.sock under the directory
};

// The node sockets under `dir`'s .vormica/, by node. False (with a reason) when .vormica is
// there but is not a directory of this user's; no sockets and true when it is missing.
bool list_node_sockets(const std::string& dir, std::vector<NodeSocket>& out, std::string& why);

// Connects; -1 with errno set when it fails (ECONNREFUSED: nobody listens, a stale socket).
int connect_node(const NodeSocket& s);

// Reads the next frame within timeout_ms; false on a timeout, a hang-up or a malformed stream.
bool read_frame(int fd, monitor::FrameReader& in, monitor::Frame& f, int timeout_ms);
bool send_all(int fd, const std::string& bytes);

}  // namespace vormica::cli
