// The callers' store on two machines sharing it over GlusterFS (two mounts of one volume, made
// by tests/gluster/run.sh): changes of one record from both at once are all kept, and of
// registrations of one name from both exactly one wins. Skipped (not run) without the mounts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux_callers_store.h"

namespace {

using vormica::CallerRecord;
using vormica::LinuxCallerStore;

std::vector<std::string> mounts() {
  const char* dirs = std::getenv("VORMICA_GLUSTER_DIRS");
  if (!dirs || !*dirs) return {};
  std::string d(dirs);
  return {d.substr(0, d.find(':')), d.substr(d.find(':') + 1)};
}

// Runs `work` in `n` processes, each in the working directory of machine i % 2; their exit
// statuses.
std::vector<int> on_both(const std::vector<std::string>& m, int n,
                         const std::function<int(int)>& work) {
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t p = fork();
    if (p == 0) {
      if (chdir(m[i % 2].c_str()) != 0) _exit(100);
      _exit(work(i));
    }
    kids.push_back(p);
  }
  std::vector<int> out;
  for (pid_t p : kids) {
    int status = 0;
    waitpid(p, &status, 0);
    out.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 200);
  }
  return out;
}

CallerRecord record(const std::string& name) {
  CallerRecord r;
  r.name = name;
  r.hash = "$y$x";
  r.last_call = "1992-01-01";
  return r;
}

TEST(GlusterStore, BothMachinesChangeOneRecordAndRegisterOneNameAtOnce) {
  auto m = mounts();
  if (m.empty()) GTEST_SKIP() << "not run: no GlusterFS mounts (tests/gluster/run.sh)";
  constexpr int kDoors = 8, kEach = 20;
  auto seeded =
      on_both(m, 1, [](int) { return LinuxCallerStore().add(record("Ann Lee")) ? 0 : 1; });
  ASSERT_EQ(seeded[0], 0);
  auto changed = on_both(m, kDoors, [](int) {
    LinuxCallerStore store;
    for (int n = 0; n < kEach; ++n)
      if (!store.update("Ann Lee", [](CallerRecord& r) {
            ++r.failures;
            return true;
          }))
        return 1;
    return 0;
  });
  for (int s : changed) EXPECT_EQ(s, 0);
  auto registered = on_both(m, kDoors, [](int i) {
    LinuxCallerStore store;
    CallerRecord r = record("Same Name");
    r.hash = "$y$" + std::to_string(i);
    return store.add(r) ? 0 : 1;
  });
  int winners = 0;
  for (int s : registered) {
    EXPECT_TRUE(s == 0 || s == 1) << s;
    winners += s == 0;
  }
  EXPECT_EQ(winners, 1);
  // Both machines see the same: every change, one winner, nothing unusable.
  for (const std::string& dir : m) {
    auto seen = on_both({dir, dir}, 1, [](int) {
      LinuxCallerStore store;
      int records = 0;
      store.for_each([&](const CallerRecord&) { ++records; });
      auto ann = store.find("Ann Lee");
      if (!ann || ann->failures != kDoors * kEach) return 1;
      if (records != 2 || store.unusable_records() != 0) return 2;
      return 0;
    });
    EXPECT_EQ(seen[0], 0) << dir;
  }
}

}  // namespace
