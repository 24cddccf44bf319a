// Node claims on Linux: one lock file per node in .vormica/ (the monitor directory), held
// with flock, which the kernel drops when the process dies (a door killed with -9 frees its node).
#pragma once

#include <string>
#include <utility>

#include "platform/nodes.h"

namespace vormica {

// Opens the runtime directory `base`/.vormica (made mode 0700 when missing): never followed
// when it is a symbolic link, and used only when it is the door's user's. -1 otherwise.
int open_runtime_dir(const std::string& base);

// The nodes from 1 to `max` that no door of this machine holds now, read from the kernel's
// table of locks (/proc/locks) without taking one or making anything: `free` of them, the
// lowest `lowest` (0: none). `free` is -1 when the table cannot be read.
struct FreeNodes {
  int free = -1, lowest = 0;
};
FreeNodes free_nodes(const std::string& base, int max);

class LinuxNodeClaims : public NodeClaims {
 public:
  // `setting`: VORMICA_NODES as the program's environment has it (empty when unset).
  explicit LinuxNodeClaims(std::string setting = {}) : setting_(std::move(setting)) {}
  ~LinuxNodeClaims() override;
  LinuxNodeClaims(const LinuxNodeClaims&) = delete;
  LinuxNodeClaims& operator=(const LinuxNodeClaims&) = delete;

  int limit(std::string& problem) override;
  int claim(int max) override;
  // Places are lock files .vormica/addr-ADDRESS-I.lock, I from 1 to `places`.
  bool claim_address(const std::string& address, int places) override;

 private:
  std::string setting_;
  int lock_fd_ = -1;
  int address_fd_ = -1;
};

}  // namespace vormica
