#include "platform/linux_mounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vormica {
namespace {

// A mount table of the kinds that matter: the root, a GlusterFS volume, NFS mounts, one with a
// blank in its mount point, and a later mount hiding an earlier one on the same point.
constexpr const char* kTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "50 22 0:44 / /bbs/shared rw,relatime - fuse.glusterfs vm:/doors rw,user_id=0,allow_other\n"
    "60 22 0:50 / /bbs/nfs rw,relatime shared:7 - nfs4 srv:/export rw,vers=4.2,hard,local_lock=none\n"
    "61 22 0:51 / /bbs/nfs-bad rw,relatime - nfs srv:/old rw,vers=3,nolock,nocto,local_lock=all\n"
    "62 22 0:52 / /bbs/my\\040doors rw - tmpfs tmpfs rw\n"
    "63 22 0:53 / /bbs/over rw - ext4 /dev/sdb1 rw\n"
    "64 22 0:54 / /bbs/over rw - xfs /dev/sdc1 rw\n";


TEST(DirectoryFileSystem, TypeAndWarningsFromTheMountTable) {
  const std::vector<std::string> required = {"doors", "doors-replicate-0", "doors-write-behind"};
  const std::vector<std::string> defaults = {"doors", "doors-quick-read", "doors-md-cache", "doors-write-behind"};
  struct Case {
    const char* dir;
    std::optional<std::vector<std::string>> graph;
    std::string type, mount_point;
    bool shared;
    std::vector<std::string> warnings;
  } cases[] = {
      {"/home/bbs/doors", std::nullopt, "ext4", "/", false, {}},
      {"/bbs/shared/vormica", required, "fuse.glusterfs", "/bbs/shared", true, {}},
      {"/bbs/shared", defaults, "fuse.glusterfs", "/bbs/shared", true,
       {"the GlusterFS volume caches file contents (quick-read): set performance.quick-read off",
        "the GlusterFS volume caches file sizes (md-cache): set performance.stat-prefetch off"}},
      {"/bbs/shared/x", std::nullopt, "fuse.glusterfs", "/bbs/shared", true,
       {"the GlusterFS volume's translators could not be read (/bbs/shared/.meta): make sure "
        "performance.quick-read and performance.stat-prefetch are off"}},
      {"/bbs/sharedother", std::nullopt, "ext4", "/", false, {}},  // a mount point's name is no prefix
      {"/bbs/nfs/doors", std::nullopt, "nfs4", "/bbs/nfs", true, {}},
      {"/bbs/nfs-bad", std::nullopt, "nfs", "/bbs/nfs-bad", true,
       {"the NFS mount has nolock: locks are not shared between machines",
        "the NFS mount has local_lock=all: flock locks are not shared between machines",
        "the NFS mount has nocto: a file opened on one machine may not show what another wrote"}},
      {"/bbs/my doors/a", std::nullopt, "tmpfs", "/bbs/my doors", false, {}},
      {"/bbs/over/a", std::nullopt, "xfs", "/bbs/over", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto fs = describe_file_system(c.dir, kTable, [&](const std::string& mp) {
      EXPECT_EQ(mp, c.mount_point);
      return c.graph;
    });
    EXPECT_EQ(fs.type, c.type);
    EXPECT_EQ(fs.mount_point, c.mount_point);
    EXPECT_EQ(fs.shared, c.shared);
    EXPECT_EQ(fs.warnings, c.warnings);
  }
  auto nfs = describe_file_system("/bbs/nfs", kTable, {});
  EXPECT_EQ(nfs.source, "srv:/export");
  EXPECT_NE(nfs.options.find("local_lock=none"), std::string::npos);
}

// This machine's own table: the working directory is found in some mount.
TEST(DirectoryFileSystem, ThisMachinesWorkingDirectory) {
  auto fs = describe_file_system(".");
  EXPECT_FALSE(fs.type.empty());
  EXPECT_FALSE(fs.mount_point.empty());
}

}  // namespace
}  // namespace vormica
