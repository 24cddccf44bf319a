// Nodes registering callers at once: every registration lands, none is lost to another's
// rewrite, and the file stays owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "door/callers.h"
#include "platform/linux_files.h"
#include "support/door_process.h"

namespace {

using namespace vormica;

TEST(CallersFile, RegistrationsAtOnceAreAllKept) {
  vormica::testing::ScratchDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  constexpr int kNodes = 4, kEach = 25;
  std::vector<std::thread> nodes;
  for (int n = 0; n < kNodes; ++n) {
    nodes.emplace_back([n] {
      LinuxFileSystem files;  // a node's own descriptors, as another process has
      for (int i = 0; i < kEach; ++i) {
        std::string name = "Node" + std::to_string(n) + " Caller" + std::to_string(i);
        EXPECT_TRUE(add_caller(files, {name, "$y$h", "1992-03-14"})) << name;
      }
      // Each node also tries a name every other node tries: only one gets it.
      add_caller(files, {"Shared Name", "$y$" + std::to_string(n), "1992-03-14"});
    });
  }
  for (auto& t : nodes) t.join();
  LinuxFileSystem files;
  auto all = read_callers(files);
  EXPECT_EQ(all.size(), static_cast<size_t>(kNodes * kEach + 1));
  int shared = 0;
  for (const auto& e : all) shared += e.name == "Shared Name";
  EXPECT_EQ(shared, 1);
  struct stat st {};
  ASSERT_EQ(stat(kCallersFile, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.names(), std::set<std::string>{kCallersFile});  // no temporary file left
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
