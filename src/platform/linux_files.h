// The door's files on Linux: names matched without regard to ASCII case, new files in capitals.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"

namespace vormica {

class LinuxFileSystem : public FileSystem {
 public:
  // The working directory is the process's current directory at construction.
  LinuxFileSystem();
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  std::unique_ptr<InFile> open_read(std::string_view path) override;
  void append(std::string_view name, std::string_view bytes) override;
  void remove(std::string_view name) override;
  bool rewrite(std::string_view name, const Rewrite& filter) override;

 private:
  int dir_fd_ = -1;
};

// The name of the entry in directory `dir_fd` that equals `name` ignoring ASCII case: the exact
// name first, then the name in capitals, then a scan. Empty when there is none; other failures
// throw Failure.
std::optional<std::string> find_entry_ignoring_case(int dir_fd, const std::string& name);

}  // namespace vormica
