// The store taking over the first format: every caller kept, once, whatever doors start or die.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/failure.h"
#include "base/text.h"
#include "platform/linux_callers_store.h"

namespace vormica {
namespace {

namespace fs = std::filesystem;

// Runs the store's take-over of the tab-separated vormica.callers in a scratch directory made the
// current one, since the names used are relative and forked doors inherit it. The tests plant
// files first and then call find, which sets the take-over going; afterwards they look at the
// notices, at the files left behind and at the records in vormica.callers.d. first_format and
// expect_all_known share one rule for names, hashes and dates, so a change to either must be made
// in both.
class TakeOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    // mkdtemp writes the real name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vormica-takeover-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The scratch directory is left before it is removed, so the process does not stay in a
    // directory that is gone.
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const fs::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its mode is set; the mode then does not depend on the umask.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  }
  static std::string name_of(int i) { return "Caller " + std::to_string(i); }
  // A first-format file of `n` callers.
  static std::string first_format(int n) {
    std::string out;
    // Caller 25 gets hash $y$hash25 and date 1992-01-15, as 10 + 25 % 20 is 15. Days run from 10
    // to 29, so they need no padding and are real January dates.
    for (int i = 0; i < n; ++i)
      out += name_of(i) + "\t$y$hash" + std::to_string(i) + "\t1992-01-" +
             std::to_string(10 + i % 20) + "\n";
    return out;
  }
  static size_t records() {
    size_t n = 0;
    // Names with a first dot are left out of the count, since a record's file name has its first
    // dot escaped.
    for (auto& e : fs::directory_iterator("vormica.callers.d/names"))
      if (e.path().filename().string()[0] != '.') ++n;
    return n;
  }
  // Every caller of first_format(n) is known with what the file said.
  static void expect_all_known(int n) {
    LinuxCallerStore store;
    size_t seen = 0;
    store.for_each([&](const CallerRecord& r) {
      ++seen;
      // "Caller " is seven characters, so what follows is the number from which the expected hash
      // and date are worked out again.
      int i = std::stoi(r.name.substr(7));
      ASSERT_EQ(r.name, name_of(i));
      ASSERT_EQ(r.hash, "$y$hash" + std::to_string(i));
      ASSERT_EQ(r.last_call, "1992-01-" + std::to_string(10 + i % 20));
    });
    EXPECT_EQ(seen, static_cast<size_t>(n));
    EXPECT_EQ(store.unusable_records(), 0u);
  }

  fs::path old_dir_, dir_;
};

TEST_F(TakeOverTest, ManyDoorsAtOnceTakeItOverOnceAndEveryCallerIsKnown) {
  constexpr int kCallers = 100000, kDoors = 4;
  // Besides the 100000 good lines there is one without the fields of a caller and one whose name
  // folds to that of Caller 5. Its later hash must not replace $y$hash5, which expect_all_known
  // checks at the end.
  const std::string file = first_format(kCallers) + "a line that is no caller\n" +
                           "CALLER 5\t$y$later\t1999-01-01\n";  // the first of a name counts
  put("vormica.callers", file);
  // go is the starting gate and said carries the doors' notices back to the parent.
  int go[2], said[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(said), 0);
  std::vector<pid_t> kids;
  for (int d = 0; d < kDoors; ++d) {
    pid_t p = fork();
    if (p == 0) {
      // A door that kept its own copy of the write end would wait for ever, because read reports
      // the end only when no writer is left.
      close(go[1]);
      close(said[0]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);
      LinuxCallerStore store;
      store.on_notice = [&](const std::string& text) {
        // Each notice goes out in one short write, which a pipe keeps whole, so lines of several
        // doors cannot mix.
        std::string line = text + "\n";
        if (write(said[1], line.data(), line.size()) < 0) _exit(4);
      };
      // The last caller of the file is asked for, so a door that answers before the take-over is
      // complete exits with 1.
      auto last = store.find(name_of(kCallers - 1));
      _exit(last && last->hash == "$y$hash" + std::to_string(kCallers - 1) ? 0 : 1);
    }
    kids.push_back(p);
  }
  close(go[0]);
  // The parent's write end has to go too, or the reading loop below would not see the end after
  // the doors exit.
  close(said[1]);
  // This closes the last write end of the gate and lets the waiting doors go.
  close(go[1]);
  std::string notices;
  char buf[512];
  for (ssize_t r; (r = read(said[0], buf, sizeof buf)) > 0;) notices.append(buf, r);
  close(said[0]);
  for (pid_t p : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The whole text is compared, so a second door reporting a take-over of its own would fail here.
  EXPECT_EQ(notices,
            "callers: took over vormica.callers: 100000 callers put in vormica.callers.d, 1 "
            "already there kept as they were, 1 lines that are no caller; the file is kept as "
            "vormica.callers.taken-over\n");
  EXPECT_FALSE(fs::exists("vormica.callers"));
  EXPECT_EQ(slurp("vormica.callers.taken-over"), file);
  expect_all_known(kCallers);
}

// A door killed mid-way leaves part of the callers put in and the file where it was; the next
// door puts in the rest (and one record left damaged again).
TEST_F(TakeOverTest, ADoorKilledMidWayIsFinishedByTheNext) {
  constexpr int kCallers = 20000;
  put("vormica.callers", first_format(kCallers));
  pid_t p = fork();
  if (p == 0) {
    LinuxCallerStore store;
    store.find("Anyone");
    _exit(0);
  }
  // Killed once some are in.
  for (int i = 0; i < 20000; ++i) {
    std::error_code ec;
    if (fs::exists("vormica.callers.d/names", ec) && records() >= 2000) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // SIGKILL cannot be caught, so the door gets no chance to tidy up.
  kill(p, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(p, &status, 0), p);
  // A door that had already finished shows a normal exit; there is then no half-done state to
  // test, so the test is skipped.
  if (!WIFSIGNALED(status)) {
    std::printf("NOT RUN: the take-over ended before it could be killed\n");
    GTEST_SKIP();
  }
  ASSERT_TRUE(fs::exists("vormica.callers"));
  // Counted after the door is reaped, so the number stands still, and before the torn record is
  // written.
  size_t before = records();
  EXPECT_GT(before, 0u);
  EXPECT_LT(before, static_cast<size_t>(kCallers));
  // A record the kill left torn (as a machine's crash could) is put in again.
  put(fs::path("vormica.callers.d/names") / LinuxCallerStore::record_file(caller_key(name_of(0))),
      "vormica caller 1\nname=Call");

  std::string said;
  {
    LinuxCallerStore store;
    store.on_notice = [&](const std::string& text) { said += text; };
    EXPECT_TRUE(store.find(name_of(kCallers - 1)));
  }
  // The torn record is in the earlier count but must be put in again, hence the extra one: with
  // 2000 found before, 20000 - 2000 + 1 gives 18001.
  EXPECT_NE(said.find(std::to_string(kCallers - before + 1) + " callers put in"), std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists("vormica.callers"));
  expect_all_known(kCallers);
}

TEST_F(TakeOverTest, TheStoresOwnRecordsWinAndAnUnfinishedRewriteIsSetAside) {
  {
    // This record is in the store before any first-format file exists, so the take-over meets a
    // name already there.
    LinuxCallerStore store;
    CallerRecord r;
    r.name = "Ann Lee";
    r.hash = "$y$store";
    r.last_call = "2000-01-01";
    ASSERT_TRUE(store.add(r));
  }
  put("vormica.callers", "Ann Lee\t$y$old\t1990-01-01\nBo\t$y$bo\t1990-01-02\n");
  put("vormica.callers.NEW", "Eve\t$y$eve\t1990-01-03\n");
  // Occupies the name the taken-over file would get, which makes the store choose the one ending
  // in .2.
  put("vormica.callers.taken-over", "an earlier one\n");
  std::vector<std::string> said;
  LinuxCallerStore store;
  store.on_notice = [&](const std::string& text) { said.push_back(text); };
  EXPECT_EQ(store.find("Ann Lee")->hash, "$y$store");
  EXPECT_EQ(store.find("Bo")->hash, "$y$bo");
  EXPECT_FALSE(store.find("Eve"));
  // The first find brings both notices, the set-aside one first; the two later calls add none.
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0],
            "callers: vormica.callers.NEW (an unfinished change of vormica.callers) was not "
            "applied: set aside as vormica.callers.NEW.set-aside");
  EXPECT_EQ(said[1],
            "callers: took over vormica.callers: 1 callers put in vormica.callers.d, 1 already "
            "there kept as they were; the file is kept as vormica.callers.taken-over.2");
  EXPECT_EQ(slurp("vormica.callers.NEW.set-aside"), "Eve\t$y$eve\t1990-01-03\n");
  EXPECT_EQ(slurp("vormica.callers.taken-over"), "an earlier one\n");
}

TEST_F(TakeOverTest, AFirstFormatFileThatIsNotPlainlyTheDoorsIsNotRead) {
  // The content is a good caller line, so a file wrongly read would make Eve known.
  put("elsewhere", "Eve\t$y$eve\t1990-01-03\n");
  struct C {
    const char* what;
    std::function<void()> plant;
    bool needs_root = false;
  } cases[] = {
      {"a link", [] { fs::create_symlink("elsewhere", "vormica.callers"); }},
      {"a second name", [] { fs::create_hard_link("elsewhere", "vormica.callers"); }},
      {"another user's",
       [] {
         fs::copy_file("elsewhere", "vormica.callers");
         ASSERT_EQ(chown("vormica.callers", 65534, 65534), 0);
       },
       true},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      std::printf("NOT RUN: %s (needs root)\n", c.what);
      continue;
    }
    c.plant();
    std::string said;
    LinuxCallerStore store;
    store.on_notice = [&](const std::string& text) { said += text; };
    EXPECT_FALSE(store.find("Eve"));
    EXPECT_NE(said.find("vormica.callers is "), std::string::npos) << said;
    EXPECT_NE(said.find("not taken over"), std::string::npos) << said;
    // symlink_status looks at the name itself, so a planted link counts as present without being
    // followed.
    EXPECT_TRUE(fs::exists(fs::symlink_status("vormica.callers")));
    // Takes away the planted name alone; elsewhere stays for the next case.
    fs::remove("vormica.callers");
    fs::remove_all("vormica.callers.d");
  }
}

}  // namespace
}  // namespace vormica
