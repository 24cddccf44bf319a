// The call log and ERRORS.DOR on the real file system: rotation through the old logs, a flood of
// refused calls that cannot push the calls that matter out, ERRORS.DOR kept to its size; the
// set-up check and the start failure where `auto` cannot claim a node.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "door/door.h"
#include "e2e_util.h"
#include "platform/linux_files.h"
#include "support/fakes.h"

namespace vormica_e2e {
namespace {

using vormica::CallEnd;
using vormica::Door;
using vormica::LinuxFileSystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> r;
  for (size_t from = 0, at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    r.push_back(text.substr(from, at - from));
  return r;
}

// The test's working directory is a scratch directory while it lives (LinuxFileSystem works in
// the process's own).
class InScratchDir {
 public:
  explicit InScratchDir(const char* prefix) : dir(prefix), old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
  }
  ~InScratchDir() { std::filesystem::current_path(old_); }
  ScratchDir dir;

 private:
  std::filesystem::path old_;
};

// Ten thousand refused calls after a call of a caller's: the refused log rotates through its
// old logs, keeping to their number and size, and the caller's call stays in the call log.
TEST(CallLogKept, AFloodOfRefusedCallsKeepsTheCallBeforeIt) {
  InScratchDir here("vormica-flood");
  LinuxFileSystem files;
  vormica::testing::FakeWorld w;
  vormica::Platform p = w.platform();
  p.files = &files;
  constexpr uint64_t kBytes = 64 * 1024;
  auto call = [&](CallEnd how, const std::string& name, const std::string& address) {
    Door d(p);
    d.settings.log_bytes = kBytes;
    d.settings.logs_kept = 2;
    d.door_def_read = true;
    d.config.drop_file_path = "SIGNIN";
    d.caller.caller_name = name;
    d.caller.tried_name = name.empty() ? "Guess" + address : name;
    d.caller.address = address;
    d.how = how;
    write_call_log(d, 0);
  };
  call(CallEnd::kQuit, "Ann Lee", "192.0.2.1");
  constexpr int kFlood = 10000;
  for (int i = 0; i < kFlood; ++i)
    call(i % 2 ? CallEnd::kSigninRefused : CallEnd::kHangup, "", "198.51.100." + std::to_string(i % 250));
  auto log = here.dir.read("vormica.log");
  ASSERT_TRUE(log);
  ASSERT_EQ(lines_of(*log).size(), 1u) << *log;
  EXPECT_NE(log->find(" caller=\"Ann Lee\" "), std::string::npos);
  EXPECT_TRUE(log->ends_with(" address=\"192.0.2.1\" tried=\"Ann Lee\"\n")) << *log;
  EXPECT_FALSE(here.dir.read("vormica.log.1"));
  // The refused calls: the newest in the refused log, two old logs of it and no third, each
  // within the size and of whole lines, the last written last.
  std::string newest;
  for (const char* name : {"vormica.refused.log.2", "vormica.refused.log.1", "vormica.refused.log"}) {
    auto f = here.dir.read(name);
    ASSERT_TRUE(f) << name;
    EXPECT_LE(f->size(), kBytes) << name;
    EXPECT_TRUE(f->ends_with("\n")) << name;
    for (const std::string& l : lines_of(*f)) ASSERT_NE(l.find(" ended="), std::string::npos) << l;
    newest = *f;
  }
  EXPECT_FALSE(here.dir.read("vormica.refused.log.3"));
  EXPECT_TRUE(newest.ends_with(" ended=sign-in-refused status=0 address=\"198.51.100.249\" "
                               "tried=\"Guess198.51.100.249\"\n"))
      << newest.substr(newest.size() - 200);
}

// Nodes ending at once while the log rotates: every line whole, none mixed, the old logs kept
// to their number, and what is kept of each node's lines is its newest, in order, none missing.
TEST(CallLogKept, RotationKeepsItsOldLogsUnderNodesAtOnce) {
  InScratchDir here("vormica-rotate");
  constexpr int kProcesses = 8, kLinesEach = 300, kKept = 3;
  constexpr uint64_t kLimit = 16 * 1024;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (int n = 0; n < kProcesses; ++n) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // all start when the pipe closes
      LinuxFileSystem files;
      for (int i = 0; i < kLinesEach; ++i) {
        std::string line = "node=" + std::to_string(n) + " n=" + std::to_string(i) + " " +
                           std::string(100, static_cast<char>('a' + n)) + "\n";
        try {
          files.append_rotating("vormica.log", line, kLimit, kKept, true);
        } catch (...) {
          _exit(4);
        }
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  EXPECT_FALSE(here.dir.read("vormica.log.4"));
  std::map<int, std::vector<int>> kept;  // each node's line numbers, oldest file first
  for (const char* name : {"vormica.log.3", "vormica.log.2", "vormica.log.1", "vormica.log"}) {
    auto f = here.dir.read(name);
    ASSERT_TRUE(f) << name;
    EXPECT_LE(f->size(), kLimit) << name;
    for (const std::string& l : lines_of(*f)) {
      int node = -1, i = -1;
      ASSERT_EQ(std::sscanf(l.c_str(), "node=%d n=%d", &node, &i), 2) << l;
      ASSERT_EQ(l, "node=" + std::to_string(node) + " n=" + std::to_string(i) + " " +
                       std::string(100, static_cast<char>('a' + node)));
      kept[node].push_back(i);
    }
  }
  size_t total = 0;
  for (const auto& [node, numbers] : kept) {
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), kLinesEach - 1) << node;
    for (size_t k = 1; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], numbers[k - 1] + 1) << node;
    total += numbers.size();
  }
  // Four files' worth: the oldest rotated away, the rest all there.
  EXPECT_GT(total * 115, 3 * kLimit);
}

// ERRORS.DOR past its size (VORMICA_ERRORS_SIZE, in KiB) becomes ERRORS.DOR.1 and the failure's
// line starts it anew; the next failure is appended to it.
TEST(CallLogKept, ErrorsDorIsKeptToItsSize) {
  ScratchDir dir("vormica-errors");
  // Six values: the door's trap logs the failure to ERRORS.DOR (code 62, past the end).
  std::string def = Board::door_def("DOOR.SYS", "STDIO");
  def = def.substr(0, def.rfind("60\r\n"));
  dir.write("DOOR.DEF", def);
  const std::string line = "Error > 62 File > Date >01-01-2027 00:00:00\r\n";
  std::string old;
  while (old.size() + line.size() <= 16 * 1024) old += line;
  dir.write("ERRORS.DOR", old);
  auto env = environment_with({{"VORMICA_ERRORS_SIZE", "16"}});
  for (int run = 1; run <= 2; ++run) {
    Child door({door_binary(), "1"}, dir.path(), env);
    EXPECT_EQ(door.wait().value_or(-1), 2) << door.err();
    auto now = dir.read("ERRORS.DOR");
    ASSERT_TRUE(now);
    ASSERT_EQ(lines_of(*now).size(), static_cast<size_t>(run)) << *now;
    EXPECT_EQ(now->rfind("Error > 62 File > Date >", 0), 0u) << *now;
    EXPECT_EQ(dir.read("ERRORS.DOR.1").value_or(""), old);
  }
  EXPECT_FALSE(dir.read("ERRORS.DOR.2"));
}

// A regular file named .vormica: `auto` cannot claim a node there, so the check says a run
// would not start and the run indeed does not, its log line saying why; with the node given, the
// check only warns (the run goes on without a monitor).
TEST(CallLogKept, AutoWithADotVormicaFileIsRefusedAndItsStartFailureSaysWhy) {
  ScratchDir dir("vormica-autofile");
  dir.write("DOOR.DEF", Board::door_def("SIGNIN", "STDIO"));
  dir.write(".vormica", "not a directory");
  auto env = environment_with({{"VORMICA_NODES", std::nullopt}});
  Child with_auto({door_binary(), "check", "-C", dir.path(), "auto"}, "", env);
  EXPECT_EQ(with_auto.wait().value_or(-1), 1) << with_auto.out();
  EXPECT_NE(with_auto.out().find("problem: .vormica is not a directory"), std::string::npos)
      << with_auto.out();
  EXPECT_NE(with_auto.out().find("result: a run would not start"), std::string::npos) << with_auto.out();
  Child with_node({door_binary(), "check", "-C", dir.path(), "1"}, "", env);
  EXPECT_EQ(with_node.wait().value_or(-1), 0) << with_node.out();
  EXPECT_NE(with_node.out().find("warning: .vormica is not a directory"), std::string::npos)
      << with_node.out();

  Child door({door_binary(), "auto"}, dir.path(), env);
  EXPECT_EQ(door.wait().value_or(-1), 1) << door.err();
  auto log = dir.read("vormica.log");
  ASSERT_TRUE(log);
  ASSERT_EQ(lines_of(*log).size(), 1u) << *log;
  EXPECT_NE(log->find(" ended=start-failure status=1 why=\".vormica is not a directory of this "
                      "user's that the door can make or open: no node can be claimed\""),
            std::string::npos)
      << *log;
  EXPECT_EQ(*dir.read(".vormica"), "not a directory");
}

// A log setting the door cannot use stops a run at its start, and the check says so first.
TEST(CallLogKept, ALogSettingOutOfRangeIsRefusedByTheCheckAsByARun) {
  ScratchDir dir("vormica-logsetting");
  dir.write("DOOR.DEF", Board::door_def("SIGNIN", "STDIO"));
  const std::string why = "VORMICA_LOG_SIZE must be a whole number from 16 to 1048576, not \"8\"";
  auto env = environment_with({{"VORMICA_LOG_SIZE", "8"}});
  Child check({door_binary(), "check", "-C", dir.path(), "1"}, "", env);
  EXPECT_EQ(check.wait().value_or(-1), 1) << check.out();
  EXPECT_NE(check.out().find("problem: " + why + "\n"), std::string::npos) << check.out();
  Child door({door_binary(), "1"}, dir.path(), env);
  EXPECT_EQ(door.wait().value_or(-1), 1);
  EXPECT_EQ(door.err(), "vormica: " + why + "\n");
}

}  // namespace
}  // namespace vormica_e2e
