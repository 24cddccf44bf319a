// The call log's append on Linux: whole lines from processes at once, and the rename past the
// bound.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "platform/linux_files.h"

namespace vormica {
namespace {

namespace fs = std::filesystem;

class CallLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    char tmpl[] = "/tmp/vormica-calllog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static std::string slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path old_, dir_;
};

// Nodes that end at the same instant: every line whole, none lost, none mixed, even while the
// file is renamed under them (each process writes a line long enough to be cut by a torn
// write).
TEST_F(CallLogFiles, ProcessesAtTheSameInstantLeaveWholeLines) {
  constexpr int kProcesses = 12, kLinesEach = 20;
  constexpr uint64_t kLimit = 64 * 1024;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // all start when the pipe closes
      LinuxFileSystem files;
      for (int i = 0; i < kLinesEach; ++i) {
        std::string line = "node=" + std::to_string(p) + " n=" + std::to_string(i) + " " +
                           std::string(2000, static_cast<char>('a' + p)) + "\n";
        try {
          files.append_rotating("vormica.log", line, kLimit, 1, true);
        } catch (...) {
          _exit(2);
        }
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t k : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  // What is left: the newest file and the one before it; each is a run of whole lines and
  // stays within the bound.
  std::set<std::string> seen;
  for (const char* name : {"vormica.log", "vormica.log.1"}) {
    std::string text = slurp(name);
    EXPECT_LE(text.size(), kLimit) << name;
    ASSERT_TRUE(text.empty() || text.back() == '\n') << name;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      int p = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "node=%d n=%d", &p, &i), 2) << name;
      EXPECT_EQ(line, "node=" + std::to_string(p) + " n=" + std::to_string(i) + " " +
                          std::string(2000, static_cast<char>('a' + p)));
      EXPECT_TRUE(seen.insert(line.substr(0, 16)).second) << "twice: " << line.substr(0, 16);
    }
  }
  EXPECT_FALSE(seen.empty());
}

// Past the bound the file becomes vormica.log.1 (one old file kept) and the line starts a new
// one; a line that fits is appended; the name is taken exactly as given.
TEST_F(CallLogFiles, RenamedPastTheBoundOneOldFileKept) {
  LinuxFileSystem files;
  const std::string a(60, 'a'), b(60, 'b'), c(60, 'c');
  files.append_rotating("vormica.log", a + "\n", 128, 1, true);
  files.append_rotating("vormica.log", b + "\n", 128, 1, true);
  EXPECT_EQ(slurp("vormica.log"), a + "\n" + b + "\n");
  EXPECT_FALSE(fs::exists("vormica.log.1"));
  files.append_rotating("vormica.log", c + "\n", 128, 1, true);
  EXPECT_EQ(slurp("vormica.log"), c + "\n");
  EXPECT_EQ(slurp("vormica.log.1"), a + "\n" + b + "\n");
  files.append_rotating("vormica.log", a + "\n", 128, 1, true);
  files.append_rotating("vormica.log", b + "\n", 128, 1, true);
  EXPECT_EQ(slurp("vormica.log"), b + "\n");
  EXPECT_EQ(slurp("vormica.log.1"), c + "\n" + a + "\n");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"vormica.log", "vormica.log.1"}));
}

// The log is never followed through a symbolic link (a file elsewhere is not written).
TEST_F(CallLogFiles, SymbolicLinkIsNotFollowed) {
  std::ofstream("target") << "kept\n";
  fs::create_symlink("target", "vormica.log");
  LinuxFileSystem files;
  EXPECT_ANY_THROW(files.append_rotating("vormica.log", "x\n", 1024, 1, true));
  EXPECT_EQ(slurp("target"), "kept\n");
}

}  // namespace
}  // namespace vormica
