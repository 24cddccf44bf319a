// What `vormica check` looks at on the system: the kind, mode and owner of the door's files,
// the user it runs as, and whether the working directory takes the door's files.
#pragma once

#include <optional>
#include <string>

namespace vormica {

// A directory entry as the system sees it.
struct EntryFacts {
  bool exists = false;
  bool regular = false, directory = false, char_device = false;
  unsigned mode = 0;   // the permission bits (07777)
  unsigned owner = 0;  // the owning user's number
  long long size = 0;  // bytes, for a plain file
};

// Why the directory probe failed: the step ("create", "lock", "write", "rename") and the
// system's reason.
struct ProbeFailure {
  std::string step, why;
};

class SetupFacts {
 public:
  virtual ~SetupFacts() = default;
  // `path` itself (a link is not followed) or, with `follow`, what it points at.
  virtual EntryFacts entry(const std::string& path, bool follow) = 0;
  // The entry of the working directory whose name equals `name` but for case, if any.
  virtual std::optional<std::string> find_ignoring_case(const std::string& name) = 0;
  // Whether the user this runs as can read and write `path`.
  virtual bool can_read_and_write(const std::string& path) = 0;
  // The user this runs as (its number), and how a user is named: "name (uid N)".
  virtual unsigned current_user() = 0;
  virtual std::string user_text(unsigned uid) = 0;
  // Creates, locks, writes and renames a file of its own in the working directory, then
  // removes it; the step that failed, if one did.
  virtual std::optional<ProbeFailure> probe_directory() = 0;
  // The bytes free to this user on the working directory's disk, when known.
  virtual std::optional<double> free_bytes() = 0;
};

}  // namespace vormica
