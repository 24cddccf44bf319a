// Profile files in a directory other users can write in, doors killed in the middle of C, and
// `vormica backup` while doors rewrite: no planted or stale stored rewrite changes a profile
// file or loses a save, no listing and no backup copy is ever part old, part new.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux_files.h"
#include "reliability/door_run.h"

namespace vormica::reliability {
namespace {

// Keeps every block of a profile file but those saved under `header`'s name, as C does.
FileSystem::Rewrite without(const std::string& first) {
  const std::string header = "Data Profile for " + first + " SMITH\r\n";
  return [header](InFile& old, const std::function<void(std::string_view)>& keep) {
    std::string all;
    char buf[65536];
    while (size_t n = old.read(buf, sizeof buf)) all.append(buf, n);
    bool changed = false;
    for (size_t at = 0; at < all.size();) {
      size_t next = all.find("Data Profile for ", at + 1);
      if (next == std::string::npos) next = all.size();
      std::string_view block(all.data() + at, next - at);
      if (block.substr(0, header.size()) == header) changed = true;
      else keep(block);
      at = next;
    }
    return changed;
  };
}

// About 900 KB of blocks, ANN's and JOHN's in turn.
std::string big_profile(int blocks = 1300) {
  std::string s;
  for (int i = 0; i < blocks; ++i) s += sample_block(i % 2 ? "JOHN" : "ANN", "SMITH");
  return s;
}

std::string drop_blocks(const std::string& bytes, const std::string& first) {
  std::string out;
  auto keep = [&](std::string_view b) { out += b; };
  struct Mem : InFile {
    std::string s;
    size_t at = 0;
    size_t read(char* b, size_t n) override {
      n = std::min(n, s.size() - at);
      std::memcpy(b, s.data() + at, n);
      at += n;
      return n;
    }
    size_t read_at(uint64_t, char*, size_t) override { return 0; }
  } in;
  in.s = bytes;
  without(first)(in, keep);
  return out;
}

// Runs `body` in a child process as `uid` in `dir` (after its own LinuxFileSystem is made
// there); its exit status, or 128 + a signal.
int run_as(uid_t uid, gid_t gid, const std::string& dir, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(120);
    if (chdir(dir.c_str()) != 0) _exit(121);
    try {
      _exit(body());
    } catch (...) {
      _exit(122);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// `vormica backup -C dir dest`: its status and standard error.
std::pair<int, std::string> backup(const std::string& dir, const std::string& dest) {
  std::vector<std::string> argv = {vormica::testing::door_binary(), "backup", "-C", dir, dest};
  vormica::testing::Child c(argv, "", vormica::testing::environment_with({}));
  auto status = c.wait(std::chrono::seconds(60));
  return {status.value_or(-1), c.err()};
}

// Starts C (dropping `first`'s blocks) in a child as `uid` and kills it once its stored copy
// is there; true when the kill left the stored copy behind.
bool kill_while_copying(uid_t uid, gid_t gid, const std::string& dir, const std::string& first,
                        const std::string& content) {
  const std::string stored = dir + "/SMITH.DAT.NEW";
  for (int attempt = 0; attempt < 200; ++attempt) {
    write_file(dir + "/SMITH.DAT", content);  // in place: the file keeps its owner
    pid_t child = fork();
    if (child == 0) {
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(120);
      if (chdir(dir.c_str()) != 0) _exit(121);
      LinuxFileSystem door;
      door.rewrite("SMITH.DAT", without(first));
      _exit(0);
    }
    struct stat st {};
    int status = 0;
    while (stat(stored.c_str(), &st) != 0 && waitpid(child, &status, WNOHANG) == 0) {
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    if (stat(stored.c_str(), &st) == 0) return true;
  }
  return false;
}

// A user made for the test and removed after it; not made (uid 0) where this is not root.
struct ThrowawayUser {
  std::string name = "vrmtest" + std::to_string(getpid());
  uid_t uid = 0;
  gid_t gid = 0;
  std::string why;
  bool made = false;
  ThrowawayUser() {
    if (geteuid() != 0) {
      why = "not run: needs root to make a second user";
      return;
    }
    std::string cmd = "useradd -M -N -r -s /usr/sbin/nologin -d /nonexistent " + name +
                      " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "not run: useradd could not make a user";
      return;
    }
    made = true;
    if (passwd* pw = getpwnam(name.c_str())) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
    if (uid == 0) why = "not run: the new user cannot be found";
  }
  ~ThrowawayUser() {
    if (made && std::system(("userdel " + name + " >/dev/null 2>&1").c_str()) != 0)
      ADD_FAILURE() << "userdel " << name << " failed";
  }
};

// Another local user plants SMITH.DAT.NEW beside a profile file in a shared (sticky 1777)
// directory, or a door's own copy goes stale: the door's saves and C go on, every block lands
// where it should, and the door says each one once.
TEST(StoredRewrites, PlantedOrStaleCopiesInASharedDirectoryChangeNothingAndLoseNoSave) {
  ThrowawayUser door_user;
  if (!door_user.why.empty()) GTEST_SKIP() << door_user.why;
  const uid_t uid = door_user.uid;
  const gid_t gid = door_user.gid;
  TempRoot t;
  const std::string dir = t.work;
  ASSERT_EQ(chmod(t.root.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  const std::string base = big_profile();
  auto put_base = [&](const std::string& bytes) {  // in place, as the door's user's file
    write_file(t.at("SMITH.DAT"), bytes);
    ASSERT_EQ(chown(t.at("SMITH.DAT").c_str(), uid, gid), 0);
  };
  put_base(base);
  // A copy the door itself stored for the file as it is: dropping ANN's blocks.
  ASSERT_TRUE(kill_while_copying(uid, gid, dir, "ANN", base)) << "no kill landed inside the copy";
  const std::string genuine = read_file(t.at("SMITH.DAT.NEW"));
  ASSERT_EQ(unlink(t.at("SMITH.DAT.NEW").c_str()), 0);

  auto planted_file = [&](const std::string& path, const std::string& bytes, uid_t owner) {
    write_file(path, bytes);
    ASSERT_EQ(chown(path.c_str(), owner, owner ? gid : 0), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string file_before;  // the profile file as the door finds it
    bool set_aside;           // the door may move it (its own); else it is left alone
  };
  const std::string stale_base = base + sample_block("ANN", "SMITH");
  const Case cases[] = {
      {"a genuine copy, planted by another user", [&] { planted_file(t.at("SMITH.DAT.NEW"), genuine, 0); },
       base, false},
      {"the door's own copy, the file changed since",
       [&] {
         planted_file(t.at("SMITH.DAT.NEW"), genuine, uid);
         put_base(stale_base);
       },
       stale_base, true},
      {"a symbolic link to a genuine copy",
       [&] {
         planted_file(t.root + "/elsewhere", genuine, 0);
         ASSERT_EQ(symlink((t.root + "/elsewhere").c_str(), t.at("SMITH.DAT.NEW").c_str()), 0);
       },
       base, false},
      {"a sparse 1 GiB file",
       [&] {
         planted_file(t.at("SMITH.DAT.NEW"), genuine, 0);
         ASSERT_EQ(truncate(t.at("SMITH.DAT.NEW").c_str(), 1ll << 30), 0);
       },
       base, false},
      {"a hard link to the door's own copy",
       [&] {
         planted_file(t.root + "/held", genuine, uid);
         ASSERT_EQ(link((t.root + "/held").c_str(), t.at("SMITH.DAT.NEW").c_str()), 0);
       },
       base, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_base(base);
    c.plant();
    struct stat planted {};
    ASSERT_EQ(lstat(t.at("SMITH.DAT.NEW").c_str(), &planted), 0);
    // The door: a save, C, another save, counting what it says.
    int status = run_as(uid, gid, dir, [] {
      LinuxFileSystem door;
      int notices = 0;
      door.set_notice([&](const std::string&) { ++notices; });
      door.append("SMITH.DAT", sample_block("CAT", "SMITH"));
      if (!door.rewrite("SMITH.DAT", without("JOHN"))) return 1;
      door.append("SMITH.DAT", sample_block("DAN", "SMITH"));
      return 10 + notices;
    });
    EXPECT_EQ(status, 11) << "the door failed, or said the planted file more than once";
    const std::string now = read_file(t.at("SMITH.DAT"));
    EXPECT_EQ(now, drop_blocks(c.file_before, "JOHN") + sample_block("CAT", "SMITH") +
                       sample_block("DAN", "SMITH"));
    EXPECT_EQ(check_blocks(now), "");
    struct stat left {};
    bool still = lstat(t.at("SMITH.DAT.NEW").c_str(), &left) == 0 && left.st_ino == planted.st_ino;
    EXPECT_EQ(still, !c.set_aside);
    if (!c.set_aside) {
      EXPECT_EQ(left.st_size, planted.st_size);  // not truncated, not filled
    }
    for (const std::string& n : entries(dir)) {
      if (n == "SMITH.DAT") continue;
      ASSERT_EQ(std::system(("rm -rf '" + t.at(n) + "'").c_str()), 0);
    }
    unlink((t.root + "/elsewhere").c_str());
    unlink((t.root + "/held").c_str());
  }
}

// A door killed with -9 at many points of C on a large profile, each kill followed by another
// caller's listing: the listing is the whole old file or the whole new one.
TEST(StoredRewrites, ListingsAfterADoorKilledDuringCAreNeverTorn) {
  TempRoot t;
  const std::string old_content = big_profile(), new_content = drop_blocks(old_content, "JOHN");
  auto start_door = [&] {
    write_file(t.at("SMITH.DAT"), old_content);
    pid_t child = fork();
    if (child == 0) {
      if (chdir(t.work.c_str()) != 0) _exit(121);
      LinuxFileSystem door;
      door.rewrite("SMITH.DAT", without("JOHN"));
      _exit(0);
    }
    return child;
  };
  auto whole_start = Clock::now();
  pid_t whole = start_door();
  ASSERT_GE(whole, 0);
  waitpid(whole, nullptr, 0);
  auto full = Clock::now() - whole_start;
  constexpr int kRounds = 40;
  int old_seen = 0, new_seen = 0;
  for (int round = 0; round < kRounds; ++round) {
    pid_t child = start_door();
    ASSERT_GE(child, 0);
    std::this_thread::sleep_for(full * 1.2 * round / kRounds);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The viewer of another node: a process of its own reading the file through open_read.
    int status = run_as(0, 0, t.work, [&] {
      LinuxFileSystem viewer;
      auto in = viewer.open_read("smith.dat");
      std::string all;
      char buf[4096];
      while (size_t n = in->read(buf, sizeof buf)) all.append(buf, n);
      write_file(t.root + "/listed", all);
      return 0;
    });
    ASSERT_EQ(status, 0);
    const std::string listed = read_file(t.root + "/listed");
    bool was_old = listed == old_content, was_new = listed == new_content;
    EXPECT_TRUE(was_old || was_new) << "round " << round << ": " << listed.size() << " bytes listed";
    old_seen += was_old;
    new_seen += was_new;
  }
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

// `vormica backup` while a door rewrites a profile file again and again: every copy of it is
// one whole version, and the door's other files are copied as they are.
TEST(StoredRewrites, BackupCopiesWholeFilesWhileADoorRewrites) {
  TempRoot t;
  const std::string a = big_profile(700), b = drop_blocks(a, "JOHN");
  write_file(t.at("SMITH.DAT"), a);
  write_file(t.at("jones.dat"), sample_block("JIM", "JONES"));
  write_file(t.at("DOOR.DEF"), "Jane\r\nSysop\r\nSIGNIN\r\nSTDIO\r\nBoard\r\n0\r\n0\r\n");
  write_file(t.at("ERRORS.DOR"), "Error > 61\r\n");
  write_file(t.at("vormica.log"), "a call\n");
  write_file(t.at("vormica.log.1"), "an older call\n");
  write_file(t.at("vormica.callers"), "John Smith\t$y$x\t2027-01-01\n");
  chmod(t.at("vormica.callers").c_str(), 0600);
  mkdir(t.at("vormica.callers.d").c_str(), 0700);
  mkdir(t.at("vormica.callers.d/s").c_str(), 0700);
  write_file(t.at("vormica.callers.d/s/SMITH"), "record\n");
  write_file(t.at("NOTES.TXT"), "not the door's\n");

  // The door: C toggling the file between its two versions (dropping JOHN's blocks, then
  // putting them back), as fast as it can.
  pid_t door = fork();
  if (door == 0) {
    if (chdir(t.work.c_str()) != 0) _exit(121);
    LinuxFileSystem files;
    for (;;) {
      files.rewrite("SMITH.DAT", [&](InFile& old, const std::function<void(std::string_view)>& keep) {
        char first[64];
        size_t n = old.read_at(0, first, sizeof first);
        (void)n;
        std::string all;
        char buf[65536];
        while (size_t k = old.read(buf, sizeof buf)) all.append(buf, k);
        keep(all == a ? b : a);
        return true;
      });
    }
  }
  ASSERT_GT(door, 0);
  const std::string dest = t.root + "/backup";
  int a_seen = 0, b_seen = 0;
  for (int round = 0; round < 8; ++round) {
    auto [status, err] = backup(t.work, dest);
    ASSERT_EQ(status, 0) << err;
    std::string copied = read_file(dest + "/SMITH.DAT");
    EXPECT_TRUE(copied == a || copied == b) << "round " << round << ": " << copied.size() << " bytes";
    a_seen += copied == a;
    b_seen += copied == b;
  }
  kill(door, SIGKILL);
  waitpid(door, nullptr, 0);
  for (const char* n : {"jones.dat", "DOOR.DEF", "ERRORS.DOR", "vormica.log", "vormica.log.1",
                        "vormica.callers", "vormica.callers.d/s/SMITH"})
    EXPECT_EQ(read_file(dest + "/" + n), read_file(t.at(n))) << n;
  struct stat st {};
  ASSERT_EQ(stat((dest + "/vormica.callers").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists(dest + "/NOTES.TXT"));
  EXPECT_GT(a_seen + b_seen, 0);

  // A rewrite a killed door left stored is finished first, and its new version copied.
  for (const std::string& n : entries(t.work))
    if (n.find(".NEW") != std::string::npos) unlink(t.at(n).c_str());  // the toggling door's
  ASSERT_TRUE(kill_while_copying(0, 0, t.work, "JOHN", a));
  auto [status, err] = backup(t.work, dest);
  ASSERT_EQ(status, 0) << err;
  EXPECT_TRUE(read_file(dest + "/SMITH.DAT") == b) << read_file(dest + "/SMITH.DAT").size() << " " << err;
  EXPECT_TRUE(read_file(t.at("SMITH.DAT")) == b);
  EXPECT_FALSE(exists(t.at("SMITH.DAT.NEW")));
}

// `vormica check` warns of a directory others may write in and names each stored copy there,
// changing nothing.
TEST(StoredRewrites, CheckWarnsOfASharedDirectoryAndNamesStoredCopies) {
  for (mode_t mode : {01777, 0775, 0755}) {
    SCOPED_TRACE(mode);
    TempRoot t;
    write_file(t.at("DOOR.DEF"), "Jane\r\nSysop\r\nSIGNIN\r\nSTDIO\r\nBoard\r\n5\r\n60\r\n");
    write_file(t.at("SMITH.DAT"), sample_block("ANN", "SMITH"));
    write_file(t.at("SMITH.DAT.NEW"), "forged\r\n");
    ASSERT_EQ(chmod(t.work.c_str(), mode), 0);
    std::vector<std::string> argv = {vormica::testing::door_binary(), "check", "-C", t.work};
    vormica::testing::Child c(argv, "", vormica::testing::environment_with({}));
    ASSERT_EQ(c.wait(std::chrono::seconds(30)).value_or(-1), 0) << c.out() << c.err();
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    const std::string shared = "warning: other users can write in " + t.work + " (mode " + octal + ")";
    EXPECT_EQ(c.out().find(shared) != std::string::npos, mode != 0755) << c.out();
    EXPECT_NE(c.out().find("warning: SMITH.DAT.NEW: never applied, as it has no header"),
              std::string::npos)
        << c.out();
    EXPECT_EQ(read_file(t.at("SMITH.DAT.NEW")), "forged\r\n");
    EXPECT_EQ(entries(t.work), (std::set<std::string>{"DOOR.DEF", "SMITH.DAT", "SMITH.DAT.NEW"}));
  }
}

}  // namespace
}  // namespace vormica::reliability
