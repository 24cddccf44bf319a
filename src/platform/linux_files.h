// The door's files on Linux: names matched without regard to ASCII case, new files in capitals.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/files.h"

namespace vormica {

class LinuxFileSystem : public FileSystem {
 public:
  // The working directory is the process's current directory at construction, or `dir`.
  LinuxFileSystem();
  explicit LinuxFileSystem(const std::string& dir);
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  std::unique_ptr<InFile> open_read(std::string_view path) override;
  void append(std::string_view name, std::string_view bytes) override;
  void append_rotating(std::string_view name, std::string_view bytes, uint64_t limit, int kept,
                       bool exact) override;
  void remove(std::string_view name) override;
  bool rewrite(std::string_view name, const Rewrite& filter) override;
  bool rewrite_private(std::string_view name, const Rewrite& filter) override;
  uint64_t file_size(std::string_view name) override;

  // Hands the whole content of the working-directory file named exactly `name` to `out`,
  // under the exclusive lock the writers take and after finishing a stored rewrite beside it,
  // so `out` gets the file as one writer left it. Returns the file's status (mode, times).
  // Not a plain file, or locked past the bound: Failure.
  struct stat copy_whole(std::string_view name, const std::function<void(std::string_view)>& out);

  // How long append, remove and rewrite wait for a profile file's lock (10 s).
  double lock_wait_seconds = 10;
  // The most a rewrite may leave in a file (profile files are capped at 1 MiB), and so the
  // largest stored rewrite a door applies; a file only its owner may read or write (the
  // callers file) may hold 64 MiB, and a file made larger by hand keeps at most its size.
  uint64_t rewrite_limit = 1024 * 1024;

 private:
  // Takes the exclusive lock on `fd` as soon as it is free, waiting at most
  // lock_wait_seconds through the lock wait; false when it could not be had (the wait's
  // throw goes through; a lock the system refuses is its Failure).
  bool lock_exclusive(int fd);
  // As lock_exclusive, for LOCK_EX or LOCK_SH.
  bool lock_as(int fd, int operation);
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
  // written in place is written now, and a copy it left unfinished is removed. A stored copy
  // that is not the door's, not whole, or not made for the file as it is now is set aside.
  void finish_rewrite(int fd, const std::string& entry);
  // finish_rewrite for the stored copy of `entry` in directory `place` (named `where`).
  void finish_stored(int place, const std::string& where, int fd, const std::string& entry);
  // Renames a stored copy that is not applied out of the way, or, when the door may not,
  // leaves it and remembers not to look at it again; says so through the notice either way.
  void set_aside(int place, const std::string& where, const std::string& stored,
                 const struct stat& st, const std::string& why);
  bool rewrite_file(const std::string& name, const Rewrite& filter, bool owner_only);
  // The door's own directory for stored copies a stranger's file keeps from their place
  // beside the file: .vormica/, when it is the door's user's and closed to others (made when
  // `make`). -1 when there is none to trust.
  int open_fallback(bool make);
  // Writes the first `size` bytes of `from` from offset `skip` over `to` from its start, cuts
  // `to` there and syncs it.
  void copy_into(int from, uint64_t skip, uint64_t size, int to, const std::string& name);
  void write_into(std::string_view bytes, int to, const std::string& name);
  // A working-directory file's own fd for writing when `fd` cannot write in place.
  int writable_fd(int fd, const std::string& entry, int& opened);
  void flush_notices();
  // open_read's end for a working-directory file `fd` (the entry `entry`, owned through
  // `owned`): finishes a stored rewrite, then reads it whole under a shared lock.
  std::unique_ptr<InFile> read_whole(int fd, int& owned, const std::string& entry,
                                     const std::string& name);

  // Beside a file being rewritten: its new content stored whole, and that content while it is
  // still being written where the file system has no unnamed files.
  static constexpr const char* kStoredSuffix = ".NEW";
  static constexpr const char* kWritingSuffix = ".TMP";
  static constexpr const char* kAsideInfix = ".NEW-ASIDE-";

  // Stored copies found unusable that could not be moved aside: device, inode, change time
  // and size (a file changed since is looked at again).
  std::set<std::tuple<uint64_t, uint64_t, int64_t, int64_t>> ignored_;
  std::vector<std::string> notices_;
  int dir_fd_ = -1;
};

// The name of the entry in directory `dir_fd` that equals `name` ignoring ASCII case: the exact
// name first, then the name in capitals, then a scan. Empty when there is none; other failures
// throw Failure.
std::optional<std::string> find_entry_ignoring_case(int dir_fd, const std::string& name);

// The stored rewrites in directory `dir_fd` and its .vormica/, and the copies doors set aside
// there: one line each saying what it is and what the sysop may do. Changes nothing.
std::vector<std::string> stored_rewrite_findings(int dir_fd);

}  // namespace vormica
