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
  const std::vector<std::string> defaults = {"doors", "doors-quick-read", "doors-md-cache",
                                             "doors-open-behind", "doors-write-behind"};
  const std::vector<std::string> timeouts = {"/usr/sbin/glusterfs", "--attribute-timeout=0",
                                             "--entry-timeout=0", "--volfile-server=vm", "/bbs/shared"};
  const std::vector<std::string> plain = {"/usr/sbin/glusterfs", "--volfile-server=vm", "/bbs/shared"};
  const std::string unread = "the GlusterFS volume's translators could not be read (/bbs/shared/.meta): make "
                             "sure performance.quick-read, performance.stat-prefetch and performance.open-behind are off";
  struct Case {
    const char* dir;
    GlusterMount gluster;
    std::string type, mount_point;
    bool shared;
    std::vector<std::string> warnings;
  } cases[] = {
      {"/home/bbs/doors", {}, "ext4", "/", false, {}},
      {"/bbs/shared/vormica", {required, timeouts}, "fuse.glusterfs", "/bbs/shared", true, {}},
      {"/bbs/shared", {defaults, plain}, "fuse.glusterfs", "/bbs/shared", true,
       {"the GlusterFS volume caches file contents (quick-read): set performance.quick-read off",
        "the GlusterFS volume caches file sizes (md-cache): set performance.stat-prefetch off",
        "the GlusterFS volume delays opens (open-behind): set performance.open-behind off",
        "the GlusterFS mount lacks attribute-timeout=0", "the GlusterFS mount lacks entry-timeout=0"}},
      {"/bbs/shared/x", {std::nullopt, std::nullopt}, "fuse.glusterfs", "/bbs/shared", true,
       {unread, "the GlusterFS client of /bbs/shared was not found: make sure it is mounted with "
                "attribute-timeout=0,entry-timeout=0"}},
      {"/bbs/sharedother", {}, "ext4", "/", false, {}},  // a mount point's name is no prefix
      {"/bbs/nfs/doors", {}, "nfs4", "/bbs/nfs", true, {}},
      {"/bbs/nfs-bad", {}, "nfs", "/bbs/nfs-bad", true,
       {"the NFS mount has nolock: locks are not shared between machines",
        "the NFS mount has local_lock=all: flock locks are not shared between machines",
        "the NFS mount has nocto: a file opened on one machine may not show what another wrote"}},
      {"/bbs/my doors/a", {}, "tmpfs", "/bbs/my doors", false, {}},
      {"/bbs/over/a", {}, "xfs", "/bbs/over", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto fs = describe_file_system(c.dir, kTable, [&](const std::string& mp) {
      EXPECT_EQ(mp, c.mount_point);
      return c.gluster;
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
