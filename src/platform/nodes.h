// Node numbers: the range a door takes, and the claims of doors started with `auto`.
#pragma once

#include <algorithm>
#include <string>

namespace vormica {

// The highest node number (the monitor's messages carry it in 16 bits).
constexpr int kMaxNodeNumber = 65535;
// How many nodes `auto` claims from when VORMICA_NODES does not say.
constexpr int kDefaultAutoNodes = 32;

// A node number as written in a socket's name and taken by `monitor`: decimal digits, 1 to
// 65535, no leading zero; 0 when it is not one.
inline int parse_node(const std::string& text) {
  if (text.empty() || text.size() > 5 || text[0] == '0' ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  int node = std::stoi(text);
  return node <= kMaxNodeNumber ? node : 0;
}

// The claims on the node numbers of one working directory, held by running doors.
class NodeClaims {
 public:
  virtual ~NodeClaims() = default;
  // The highest node `auto` may claim (VORMICA_NODES, else 32); 0 with `problem` in plain
  // words when the setting cannot be used.
  virtual int limit(std::string& problem) = 0;
  // Claims the lowest node from 1 to `max` that no running door holds, for the life of this
  // process (the claim goes when the process ends, however it ends); 0 when all are taken.
  // A claim that cannot be made is Failure, with its plain words.
  virtual int claim(int max) = 0;
  // Claims one of the `places` a caller's address (an IP address as normalise_address writes
  // it) may hold at once, for the life of this process; false when every one is held. A
  // claim that cannot be made is Failure, with its plain words. Where claims cannot be made
  // at all, every address has a place.
  virtual bool claim_address(const std::string& address, int places) {
    (void)address, (void)places;
    return true;
  }
};

}  // namespace vormica
