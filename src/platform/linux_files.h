// The door's files on Linux: names matched without regard to ASCII case, new files in capitals.
#pragma once

#include <sys/types.h>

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
  void append_bounded(std::string_view name, std::string_view bytes, uint64_t limit,
                      std::string_view old_name) override;
  void append_rotating(std::string_view name, std::string_view bytes, uint64_t limit, int kept,
                       bool exact) override;
  void remove(std::string_view name) override;
  bool rewrite(std::string_view name, const Rewrite& filter) override;
  bool rewrite_private(std::string_view name, const Rewrite& filter) override;
  uint64_t file_size(std::string_view name) override;

  // How long append, remove and rewrite wait for a profile file's lock (10 s).
  double lock_wait_seconds = 10;

 private:
  // Takes the exclusive lock on `fd` as soon as it is free, waiting at most
  // lock_wait_seconds through the lock wait; false when it could not be had (the wait's
  // throw goes through; a lock the system refuses is its Failure).
  bool lock_exclusive(int fd);
  // Locks `fd`, the file opened as `entry` for `name`, as lock_exclusive does: true when the
  // lock is held and `fd` is still the file the name points to; false when the file was
  // replaced or removed meanwhile (`fd` is then closed: open it again). Past the bound `fd` is
  // closed and the failure thrown.
  bool lock_named(int fd, const std::string& entry, const std::string& name);
  // Writes all of `bytes` at the end of `fd` (locked, opened for appending) or, on a failure,
  // cuts the file back to its old length (removing `entry` when `created` left it empty) and
  // throws it. Unlocks and closes `fd` either way.
  void write_whole(int fd, const std::string& entry, bool created, std::string_view bytes,
                   const std::string& name);
  // The mode of new files: 0640, no wider than the working directory's (the umask applies).
  mode_t new_file_mode() const;
  // With the lock on `fd` (the file `entry`) held: a rewrite a door left stored but not yet
  // written in place is written now, and a copy it left unfinished is removed.
  void finish_rewrite(int fd, const std::string& entry);
  // Copies the first `size` bytes of `from` over `to` from its start, cuts `to` there and
  // syncs it.
  void copy_into(int from, uint64_t size, int to, const std::string& name);

  // Beside a file being rewritten: its new content stored whole, and that content while it is
  // still being written where the file system has no unnamed files.
  static constexpr const char* kStoredSuffix = ".NEW";
  static constexpr const char* kWritingSuffix = ".TMP";

  int dir_fd_ = -1;
};

// The name of the entry in directory `dir_fd` that equals `name` ignoring ASCII case: the exact
// name first, then the name in capitals, then a scan. Empty when there is none; other failures
// throw Failure.
std::optional<std::string> find_entry_ignoring_case(int dir_fd, const std::string& name);

}  // namespace vormica
