// What file system a directory is on, and whether a shared one (GlusterFS, NFS) is set up as
// several machines sharing the door's working directory need it (README "Several machines").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vormica {

struct DirectoryFileSystem {
  std::string type;         // as the mount table names it: "ext4", "fuse.glusterfs", "nfs4"
  std::string source;       // what is mounted: a device, or "host:/volume"
  std::string mount_point;  // where; empty when the directory was found in no mount
  std::string options;      // the mount's options, its own and the file system's
  bool shared = false;      // GlusterFS or NFS: other machines may use the directory
  // One line per requirement found missing (or that could not be looked at); none when
  // everything needed is there.
  std::vector<std::string> warnings;
};

// What a GlusterFS mount shows of itself: the translators it has loaded (its graph's names,
// e.g. "vol-quick-read") and its client's command line ("--attribute-timeout=0", ...); either
// is nothing when it cannot be read.
struct GlusterMount {
  std::optional<std::vector<std::string>> translators, client_args;
};
using GlusterLook = std::function<GlusterMount(const std::string& mount_point)>;

// For the directory `real_dir` (an absolute path without symlinks), from the text of a
// mountinfo table.
DirectoryFileSystem describe_file_system(const std::string& real_dir, std::string_view mountinfo,
                                         const GlusterLook& look);

// For `dir` on this machine: /proc/self/mountinfo, a GlusterFS mount's graph from its
// .meta/graphs/active directory and its client's command line from /proc.
DirectoryFileSystem describe_file_system(const std::string& dir);

}  // namespace vormica
