// A full disk, a read-only directory and a profile file that is a directory: the save or
// the first menu fails through the error trap (the caller sees the log line, ERRORS.DOR gets
// it when it can, status 2), and the profile file is left as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "reliability/door_run.h"
#include "support/fakes.h"

namespace {

using namespace vormica::reliability;

// Color N, the splash, A and the seventeen answers, the summary's Enter: the save.
std::vector<Step> to_the_save() {
  std::vector<Step> s = {{"Use COLOR (Y/N)?", "N\r"}, {"PRESS <ENTER> TO CONTINUE", "\r"},
                         {"Select a Letter:", "A\r"}};
  for (auto& q : questionnaire_steps()) s.push_back(q);
  return s;
}

// A small file system mounted on the working directory, filled to the last page.
struct FullDisk {
  TempRoot dir;
  bool mounted = false;
  FullDisk() {
    mounted = geteuid() == 0 && mount("tmpfs", dir.work.c_str(), "tmpfs", 0, "size=64k,mode=755") == 0;
  }
  ~FullDisk() {
    if (mounted) umount2(dir.work.c_str(), MNT_DETACH);
  }
  void fill() {
    int fd = ::open(dir.at("FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    std::string page(4096, 'f');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }
};

TEST(RefusedWrites, FullDiskAtTheSave) {
  // The profile file ends 300 bytes short of a page, so the block's first bytes still fit and
  // the rest do not: the save must not leave them behind.
  std::string old_profile = (sample_block("John", "Smith") + sample_block("John", "Smith")).substr(0, 1000);
  old_profile += std::string(4096 - 300 - old_profile.size(), 'x');
  for (bool errors_file_exists : {true, false}) {
    SCOPED_TRACE(errors_file_exists ? "ERRORS.DOR has room" : "no ERRORS.DOR");
    FullDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    write_file(disk.dir.at("SMITH.DAT"), old_profile);
    std::string old_errors = "Error >53 File > Date >01-01-1992 00:00:00\r\n";
    if (errors_file_exists) write_file(disk.dir.at("ERRORS.DOR"), old_errors);
    DoorRun run(disk.dir, {});
    disk.fill();
    ASSERT_EQ(play(run, to_the_save()), "");
    EXPECT_EQ(run.wait_exit(5000), 2) << run.stderr_text();
    EXPECT_NE(run.output().find("Error > 61 File > Date >"), std::string::npos);
    EXPECT_EQ(read_file(disk.dir.at("SMITH.DAT")), old_profile);
    if (errors_file_exists) {
      std::string errors = read_file(disk.dir.at("ERRORS.DOR"));
      EXPECT_EQ(errors.substr(0, old_errors.size()), old_errors);
      EXPECT_EQ(errors.substr(old_errors.size(), 24), "Error > 61 File > Date >");
      EXPECT_EQ(errors.back(), '\n');
    } else {
      EXPECT_FALSE(exists(disk.dir.at("ERRORS.DOR"))) << "a half-made ERRORS.DOR was left";
    }
  }
}

// The door runs as a user who may not write the directory (root writes anywhere, so a test
// run as root starts the door as nobody).
TEST(RefusedWrites, ReadOnlyDirectory) {
  for (bool profile_exists : {true, false}) {
    SCOPED_TRACE(profile_exists ? "profile exists" : "no profile");
    TempRoot dir;
    uid_t as = geteuid() == 0 ? 65534 : 0;
    chmod(dir.root.c_str(), 0755);
    std::string old_profile = sample_block("John", "Smith");
    if (profile_exists) {
      write_file(dir.at("SMITH.DAT"), old_profile);
      chmod(dir.at("SMITH.DAT").c_str(), 0444);
    }
    DoorRun::Options o;
    o.run_as = as;
    DoorRun run(dir, o);
    chmod(dir.work.c_str(), 0555);
    ASSERT_EQ(play(run, {{"Use COLOR (Y/N)?", "N\r"}, {"PRESS <ENTER> TO CONTINUE", "\r"}}), "");
    EXPECT_EQ(run.wait_exit(5000), 2) << run.stderr_text();
    EXPECT_NE(run.output().find("Error > 70 File > Date >"), std::string::npos);
    EXPECT_EQ(entries(dir.work), (profile_exists ? std::set<std::string>{"DOOR.DEF", "DORINFO1.DEF", "SMITH.DAT"}
                                                 : std::set<std::string>{"DOOR.DEF", "DORINFO1.DEF"}));
    if (profile_exists) {
      EXPECT_EQ(read_file(dir.at("SMITH.DAT")), old_profile);
    }
  }
}

TEST(RefusedWrites, ProfileFileIsADirectory) {
  TempRoot dir;
  mkdir(dir.at("SMITH.DAT").c_str(), 0755);
  write_file(dir.at("SMITH.DAT") + "/inside", "kept");
  DoorRun run(dir, {});
  ASSERT_EQ(play(run, {{"Use COLOR (Y/N)?", "N\r"}, {"PRESS <ENTER> TO CONTINUE", "\r"}}), "");
  EXPECT_EQ(run.wait_exit(5000), 2) << run.stderr_text();
  EXPECT_NE(run.output().find("Error > 75 File > Date >"), std::string::npos);
  EXPECT_EQ(read_file(dir.at("SMITH.DAT") + "/inside"), "kept");
  EXPECT_EQ(read_file(dir.at("ERRORS.DOR")).substr(0, 24), "Error > 75 File > Date >");
}

// The same failure paths over the fakes: a disk with too little room for the block, and for
// the block and the log line both.
TEST(RefusedWrites, InjectedDiskFullOverTheFakes) {
  struct Case {
    long space;
    bool logged;
  } cases[] = {{100, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space);
    vormica::testing::FakeWorld w;
    w.standard_setup();
    std::string old_profile = sample_block("John", "Smith");
    w.files.put("SMITH.DAT", old_profile);
    w.files.space_left = c.space;
    std::string caller = "\rA\r";
    for (auto& q : questionnaire_steps()) caller += q.reply;
    w.script.line(caller);
    EXPECT_EQ(w.run(), 2);
    EXPECT_NE(w.sent().find("Error > 61 File > Date >"), std::string::npos);
    EXPECT_EQ(*w.files.find("SMITH.DAT"), old_profile);
    const std::string* errors = w.files.find("ERRORS.DOR");
    if (c.logged) {
      ASSERT_TRUE(errors);
      EXPECT_EQ(errors->substr(0, 24), "Error > 61 File > Date >");
    } else {
      EXPECT_FALSE(errors);
    }
  }
}

}  // namespace
