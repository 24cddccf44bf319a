// Doors on two machines sharing one profile directory on GlusterFS: two mounts of one volume
// stand for the two machines. tests/gluster/run.sh makes the volume and the mounts and runs
// these with VORMICA_GLUSTER_DIRS=A:B (one directory of the volume, as each mount shows it),
// VORMICA_GLUSTER_CLIENT_B (the pid of mount B's client) and VORMICA_GLUSTER_BRICK (the pid of
// one brick). Without them they are skipped: not run.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "platform/linux_mounts.h"
#include "reliability/door_run.h"

namespace {

using namespace vormica::reliability;

struct Machines {
  std::string a, b;
  pid_t client_b = 0, brick = 0;
};

std::optional<Machines> machines() {
  const char* dirs = std::getenv("VORMICA_GLUSTER_DIRS");
  if (!dirs || !*dirs) return std::nullopt;
  Machines m;
  std::string d(dirs);
  m.a = d.substr(0, d.find(':'));
  m.b = d.substr(d.find(':') + 1);
  if (const char* c = std::getenv("VORMICA_GLUSTER_CLIENT_B")) m.client_b = std::atoi(c);
  if (const char* c = std::getenv("VORMICA_GLUSTER_BRICK")) m.brick = std::atoi(c);
  return m;
}

#define NEED_MACHINES(m)                                                           \
  auto m##_opt = machines();                                                       \
  if (!m##_opt) GTEST_SKIP() << "not run: no GlusterFS mounts (tests/gluster/run.sh)"; \
  const Machines& m = *m##_opt

// The working directory as one machine sees it.
struct On : TempRoot {
  explicit On(const std::string& dir) { root = work = dir; }
};

// First names as the door writes them (one capital): `lead` tells the tests' callers apart.
std::string first_name(int i, char lead = 'N') {
  return std::string(1, lead) + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
}

// A file as the volume holds it, past the caches of the machine reading it.
std::string read_fresh(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return "";
  void* buf = nullptr;
  std::string all;
  if (posix_memalign(&buf, 4096, 65536) == 0) {
    for (ssize_t n; (n = pread(fd, buf, 65536, static_cast<off_t>(all.size()))) > 0;)
      all.append(static_cast<char*>(buf), static_cast<size_t>(n));
  }
  free(buf);
  close(fd);
  return all;
}

// The first names of the blocks in a profile file, counted.
std::map<std::string, int> owners(const std::string& bytes) {
  std::map<std::string, int> r;
  ProfileLines p = split_lines(bytes);
  const std::string lead = "Data Profile for ";
  for (size_t i = 0; i + 16 <= p.lines.size(); i += 16) {
    if (p.lines[i].rfind(lead, 0) != 0) continue;  // a torn file: check_blocks says where
    std::string head = p.lines[i].substr(lead.size());
    r[head.substr(0, head.find(' '))]++;
  }
  return r;
}

// A door on one machine for caller `first` SMITH, at the menu.
std::unique_ptr<DoorRun> door_at_menu(const TempRoot& where, const std::string& first, int node) {
  DoorRun::Options o;
  o.first = first;
  o.args = std::to_string(node);
  // Each door reads DORINFO1.DEF at start; one per node, named by DOOR.DEF's copy of it.
  write_file(where.at("DOOR.DEF"), "Jane\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nBoard\r\n0\r\n0\r\n");
  write_file(where.at("DORINFO1.DEF"), "Board\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n" + first +
                                           "\r\nSMITH\r\nSomewhere\r\n0\r\n30\r\n60\r\n");
  auto run = std::make_unique<DoorRun>(where, o, DoorRun::NoFiles{});
  if (play(*run, {{"Use COLOR (Y/N)?", "N\r"}, {"PRESS <ENTER> TO CONTINUE", "\r"}}) != "") return nullptr;
  if (!run->expect("Select a Letter:", 0)) return nullptr;
  return run;
}

// Brings a door from the menu to the brink of a save (the summary's Enter) or of a delete
// (the Y/N question); what it then needs is returned.
std::string to_the_brink(DoorRun& run, bool save) {
  size_t from = run.output().size();
  if (save) {
    run.send("A\r");
    std::vector<Step> steps = questionnaire_steps();
    steps.pop_back();
    for (const Step& st : steps) {
      if (!run.expect(st.prompt, from)) return "";
      from = run.output().find(st.prompt, from) + st.prompt.size();
      run.send(st.reply);
    }
    return run.expect("PRESS <ENTER> TO CONTINUE", run.output().rfind("Boots")) ? "\r" : "";
  }
  run.send("C\r");
  return run.expect("Delete your profile? (Y/N)", from) ? "Y\r" : "";
}

constexpr int kDoors = 16;  // half on each machine
constexpr int kRounds = 8;

// The directory's file system as `vormica check` reports it: GlusterFS, shared, and with the
// options the README requires nothing to warn about (run.sh sets them unless told not to).
TEST(Gluster, TheWorkingDirectoryIsReportedAsGlusterFS) {
  NEED_MACHINES(m);
  for (const std::string& dir : {m.a, m.b}) {
    auto fs = vormica::describe_file_system(dir);
    EXPECT_EQ(fs.type, "fuse.glusterfs") << dir;
    EXPECT_TRUE(fs.shared);
    const char* options = std::getenv("GLUSTER_OPTIONS");
    if (!options || std::string(options) == "required") EXPECT_EQ(fs.warnings, std::vector<std::string>{}) << dir;
    else EXPECT_FALSE(fs.warnings.empty()) << dir;
  }
}

// Every round half the doors save and the other half delete, all at the same moment, half of
// each on either machine; after each round the file holds exactly the blocks saved and not
// deleted since, each whole, and every door is back at its menu with no failure.
TEST(Gluster, SavesAndDeletesFromBothMachinesAtOnce) {
  NEED_MACHINES(m);
  On a(m.a), b(m.b);
  std::vector<std::unique_ptr<DoorRun>> doors;
  for (int i = 0; i < kDoors; ++i) {
    doors.push_back(door_at_menu(i % 2 ? b : a, first_name(i), i + 1));
    ASSERT_NE(doors.back(), nullptr) << "door " << i;
  }
  std::map<std::string, int> want;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> go(kDoors);
    std::vector<size_t> marks(kDoors);
    for (int i = 0; i < kDoors; ++i) {
      bool save = (i / 2 + round) % 2 == 0;
      go[i] = to_the_brink(*doors[i], save);
      ASSERT_NE(go[i], "") << "door " << i << ": " << doors[i]->output().substr(doors[i]->output().size() - 200);
      marks[i] = doors[i]->output().size();
    }
    for (int i = 0; i < kDoors; ++i) doors[i]->send(go[i]);
    for (int i = 0; i < kDoors; ++i) {
      std::string name = first_name(i);
      if (go[i] == "\r") {
        ASSERT_TRUE(doors[i]->expect("Select a Letter:", marks[i], 15000))
            << "door " << i << ": " << doors[i]->output().substr(marks[i]);
        ++want[name];
      } else {
        const char* said = want[name] ? "Your Data has been Deleted" : "You have no profile to delete.";
        ASSERT_TRUE(doors[i]->expect(said, marks[i], 15000))
            << "door " << i << ": " << doors[i]->output().substr(marks[i]);
        ASSERT_TRUE(doors[i]->expect("Select a Letter:", marks[i], 5000));
        want.erase(name);
      }
    }
    for (const TempRoot* seen : {&a, &b}) {
      std::string bytes = read_fresh(seen->at("SMITH.DAT"));
      EXPECT_EQ(check_blocks(bytes), "") << seen->work;
      EXPECT_EQ(owners(bytes), want) << seen->work;
    }
    EXPECT_FALSE(exists(a.at("ERRORS.DOR"))) << read_file(a.at("ERRORS.DOR"));
  }
  for (auto& d : doors) d->send("D\r");
  for (int i = 0; i < kDoors; ++i) EXPECT_EQ(doors[i]->wait_exit(10000), 0) << "door " << i;
  for (const char* left : {"SMITH.DAT.NEW", "SMITH.DAT.TMP"}) EXPECT_FALSE(exists(a.at(left)));
}

// Saves from both machines at once while one brick of the replica is gone: all go on.
TEST(Gluster, SavesGoOnWithOneBrickDown) {
  NEED_MACHINES(m);
  if (!m.brick) GTEST_SKIP() << "not run: no brick to stop";
  On a(m.a), b(m.b);
  std::string before = exists(a.at("SMITH.DAT")) ? read_fresh(a.at("SMITH.DAT")) : "";
  std::vector<std::unique_ptr<DoorRun>> doors;
  std::vector<size_t> marks;
  for (int i = 0; i < 8; ++i) {
    doors.push_back(door_at_menu(i % 2 ? b : a, first_name(i, 'B'), 40 + i));
    ASSERT_NE(doors.back(), nullptr);
    ASSERT_EQ(to_the_brink(*doors.back(), true), "\r");
    marks.push_back(doors.back()->output().size());
  }
  ASSERT_EQ(kill(m.brick, SIGKILL), 0);
  for (auto& d : doors) d->send("\r");
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(doors[i]->expect("Select a Letter:", marks[i], 30000)) << "door " << i << ": "
                                                                       << doors[i]->output().substr(marks[i]);
    doors[i]->send("D\r");
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(doors[i]->wait_exit(10000), 0) << "door " << i;
  for (const TempRoot* seen : {&a, &b}) {
    std::string bytes = read_fresh(seen->at("SMITH.DAT"));
    EXPECT_EQ(check_blocks(bytes), "");
    EXPECT_EQ(bytes.substr(0, before.size()), before);
    auto o = owners(bytes);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(o[first_name(i, 'B')], 1);
  }
}

// Machine B dies (its client process is killed) while it holds the profile file's lock and
// its doors are saving: the lock goes with it, and machine A's doors, waiting for it, save
// within the lock's bound; no block is torn.
TEST(Gluster, AMachineDyingInTheMiddleOfSavesFreesItsLocks) {
  NEED_MACHINES(m);
  if (!m.client_b) GTEST_SKIP() << "not run: no client to kill";
  On a(m.a), b(m.b);
  std::vector<std::unique_ptr<DoorRun>> doors;
  std::vector<size_t> marks;
  for (int i = 0; i < 8; ++i) {
    doors.push_back(door_at_menu(i % 2 ? b : a, first_name(i, 'D'), 60 + i));
    ASSERT_NE(doors.back(), nullptr);
    ASSERT_EQ(to_the_brink(*doors.back(), true), "\r");
    marks.push_back(doors.back()->output().size());
  }
  // A process on B holds the lock, so A's saves are waiting when B goes.
  int held = open(b.at("SMITH.DAT").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (auto& d : doors) d->send("\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 8; i += 2) EXPECT_EQ(doors[i]->output().find("Select a Letter:", marks[i]), std::string::npos);
  auto killed = Clock::now();
  ASSERT_EQ(kill(m.client_b, SIGKILL), 0);
  for (int i = 0; i < 8; i += 2) {
    ASSERT_TRUE(doors[i]->expect("Select a Letter:", marks[i], 10000)) << "door " << i << ": "
                                                                       << doors[i]->output().substr(marks[i]);
    doors[i]->send("D\r");
  }
  double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
  EXPECT_LT(seconds, 10.0);
  std::printf("machine A's saves went on %.2f s after machine B died\n", seconds);
  for (int i = 0; i < 8; i += 2) EXPECT_EQ(doors[i]->wait_exit(10000), 0) << "door " << i;
  for (int i = 1; i < 8; i += 2) doors[i]->wait_exit(0);  // B's doors went with B
  close(held);
  std::string bytes = read_fresh(a.at("SMITH.DAT"));
  EXPECT_EQ(check_blocks(bytes), "");
  auto o = owners(bytes);
  for (int i = 0; i < 8; i += 2) EXPECT_EQ(o[first_name(i, 'D')], 1);
}

}  // namespace
