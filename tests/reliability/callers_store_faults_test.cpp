// The callers' store when a door is killed at each step of a write, or the disk is full: the
// record is whole old or whole new, never torn, nothing else changed, and the next door goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "base/failure.h"
#include "platform/linux_callers_store.h"

namespace {

namespace fs = std::filesystem;
using vormica::AddressRecord;
using vormica::CallerRecord;
using vormica::Failure;
using vormica::LinuxCallerStore;

CallerRecord record(const std::string& name, const std::string& date) {
  CallerRecord r;
  r.name = name;
  r.hash = "$y$" + name.substr(0, 3);
  r.last_call = date;
  return r;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh directory, current while the test runs.
class InDir {
 public:
  explicit InDir(const fs::path& where = "/tmp") {
    std::string tmpl = (where / "vormica-faults-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~InDir() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_, old_;
};

enum class Op { kRegister, kNoteCall };

// Runs `op` in a child killed when the store reaches `step`; true when it was killed there.
bool killed_at(Op op, const std::string& step, bool unnamed) {
  pid_t p = fork();
  if (p == 0) {
    LinuxCallerStore store;
    store.unnamed_files = unnamed;
    store.at_step = [&](std::string_view at) {
      if (at == step) raise(SIGKILL);
    };
    if (op == Op::kRegister) store.add(record("Ann Lee", "1992-03-14"));
    else
      store.update("Ann Lee", [](CallerRecord& r) {
        r.last_call = "1992-03-14";
        return true;
      });
    _exit(0);
  }
  int status = 0;
  waitpid(p, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(CallerStoreFaults, AKillAtEveryStepLeavesTheRecordWholeOldOrNew) {
  struct C {
    Op op;
    const char* step;
  } cases[] = {
      {Op::kRegister, "written"}, {Op::kRegister, "synced"},   {Op::kRegister, "in place"},
      {Op::kNoteCall, "locked"},  {Op::kNoteCall, "written"},  {Op::kNoteCall, "synced"},
      {Op::kNoteCall, "named"},   {Op::kNoteCall, "in place"},
  };
  for (bool unnamed : {true, false})
    for (const C& c : cases) {
      SCOPED_TRACE(std::string(c.op == Op::kRegister ? "registration" : "date update") +
                   " killed at " + c.step + (unnamed ? "" : ", named new files"));
      InDir dir;
      std::string bo_file;
      {
        LinuxCallerStore store;
        ASSERT_TRUE(store.add(record("Bo", "1991-01-01")));
        if (c.op == Op::kNoteCall) {
          ASSERT_TRUE(store.add(record("Ann Lee", "1991-12-31")));
        }
        bo_file = slurp("vormica.callers.d/names/BO BO");
      }
      ASSERT_TRUE(killed_at(c.op, c.step, unnamed));
      LinuxCallerStore store;
      auto ann = store.find("Ann Lee");
      bool in_place = std::string(c.step) == "in place";
      if (c.op == Op::kRegister) {
        EXPECT_EQ(ann.has_value(), in_place);
      } else {
        ASSERT_TRUE(ann);
        EXPECT_EQ(ann->last_call, in_place ? "1992-03-14" : "1991-12-31");
      }
      size_t seen = 0;
      store.for_each([&](const CallerRecord&) { ++seen; });
      EXPECT_EQ(seen, ann ? 2u : 1u);
      EXPECT_EQ(store.unusable_records(), 0u);
      EXPECT_EQ(slurp("vormica.callers.d/names/BO BO"), bo_file);
      // The next door does what the killed one did not.
      if (c.op == Op::kRegister) EXPECT_EQ(store.add(record("Ann Lee", "1992-03-15")), !in_place);
      else
        EXPECT_TRUE(store.update("Ann Lee", [](CallerRecord& r) {
          r.last_call = "1992-03-15";
          return true;
        }));
      EXPECT_TRUE(store.find("Ann Lee"));
    }
}

// A full disk: the change throws the disk's failure, the old record stays, nothing is left.
TEST(CallerStoreFaults, AFullDiskLeavesTheOldRecordAndSaysSo) {
  if (geteuid() != 0) {
    std::printf("NOT RUN: a full disk needs a small tmpfs, which only root may mount\n");
    GTEST_SKIP();
  }
  char mnt[] = "/tmp/vormica-full-XXXXXX";
  ASSERT_NE(mkdtemp(mnt), nullptr);
  if (mount("tmpfs", mnt, "tmpfs", 0, "size=256k,mode=0700") != 0) {
    std::printf("NOT RUN: no tmpfs could be mounted here: %s\n", std::strerror(errno));
    rmdir(mnt);
    GTEST_SKIP();
  }
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new files" : "named new files");
    InDir dir(mnt);
    LinuxCallerStore store;
    store.unnamed_files = unnamed;
    ASSERT_TRUE(store.add(record("Ann Lee", "1991-12-31")));
    store.update_address("10.0.0.1", [](AddressRecord& r) {
      r.failures = {1};
      return true;
    });
    const std::string ann = slurp("vormica.callers.d/names/ANN LEE");
    auto names = [] {
      std::set<std::string> out;
      for (auto& e : fs::directory_iterator("vormica.callers.d/names"))
        out.insert(e.path().filename());
      return out;
    };
    const auto before = names();
    {
      std::ofstream fill("filler", std::ios::binary);
      std::string block(4096, 'x');
      while (fill.write(block.data(), block.size())) {
      }
    }
    auto expect_disk_full = [](const std::function<void()>& f, const char* what) {
      try {
        f();
        ADD_FAILURE() << what << ": no failure";
      } catch (const Failure& e) {
        EXPECT_EQ(e.code, vormica::kDiskFull) << what << ": " << e.what();
      }
    };
    expect_disk_full([&] { store.add(record("Bo", "1992-01-01")); }, "registration");
    expect_disk_full(
        [&] {
          store.update("Ann Lee", [](CallerRecord& r) {
            r.last_call = "1992-03-14";
            return true;
          });
        },
        "date update");
    expect_disk_full(
        [&] {
          store.update_address("10.0.0.1", [](AddressRecord& r) {
            r.failures.push_back(2);
            return true;
          });
        },
        "address");
    EXPECT_EQ(slurp("vormica.callers.d/names/ANN LEE"), ann);
    EXPECT_EQ(names(), before);
    EXPECT_FALSE(store.find("Bo"));
    fs::remove("filler");
    EXPECT_TRUE(store.add(record("Bo", "1992-01-01")));
    EXPECT_TRUE(store.update("Ann Lee", [](CallerRecord& r) {
      r.last_call = "1992-03-14";
      return true;
    }));
    EXPECT_EQ(store.find("Ann Lee")->last_call, "1992-03-14");
  }
  umount2(mnt, MNT_DETACH);
  rmdir(mnt);
}

}  // namespace
