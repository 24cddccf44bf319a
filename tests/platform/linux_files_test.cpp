#include "support/fakes.h"
#include "platform/linux_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "base/failure.h"

namespace vormica {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh temporary directory that is the current directory.
class LinuxFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    char tmpl[] = "/tmp/vormica-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    files_ = std::make_unique<LinuxFileSystem>();
  }
  void TearDown() override {
    files_.reset();
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  static void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }
  std::string read_all(std::string_view path) {
    auto f = files_->open_read(path);
    std::string out;
    char buf[7];  // small, so reads come back in pieces
    while (size_t n = f->read(buf, sizeof buf)) out.append(buf, n);
    return out;
  }

  fs::path old_dir_, dir_;
  std::unique_ptr<LinuxFileSystem> files_;
};

TEST_F(LinuxFilesTest, OpenReadMatchesAnyCase) {
  // On disk name, asked-for name: exact, capitals, and a mixed case found only by scanning;
  // CP437's accented pairs fold too (\x9A Ü, \x81 ü).
  const std::vector<std::pair<std::string, std::string>> cases = {{"smith.dat", "smith.dat"},
                                                                   {"DOOR.DEF", "door.def"},
                                                                   {"mIxEd.TxT", "MiXeD.tXt"},
                                                                   {"M\x9ALLER.DAT", "M\x81ller.DAT"}};
  for (auto& [on_disk, asked] : cases) {
    write_file(on_disk, "content of " + on_disk);
    EXPECT_EQ(read_all(asked), "content of " + on_disk) << asked;
  }
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->open_read("absent.dat"); }), kFileNotFound);
}

TEST_F(LinuxFilesTest, OpenReadPathMatchesOnlyLastComponentIgnoringCase) {
  fs::create_directory("node1");
  write_file("node1/dorinfo1.def", "drop");
  EXPECT_EQ(read_all((dir_ / "node1" / "DORINFO1.DEF").string()), "drop");
  EXPECT_EQ(read_all("node1/DorInfo1.Def"), "drop");
  // Directories are taken as written.
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->open_read("NODE1/dorinfo1.def"); }), kPathNotFound);
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->open_read(std::string("node1/dor\0info", 14)); }),
            kBadFileName);
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->open_read(""); }), kBadFileName);
}

TEST_F(LinuxFilesTest, DirectoriesAreRefused) {
  fs::create_directory("SUBDIR");
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->open_read("subdir"); }), kPathFileAccess);
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->append("subdir", "x"); }), kPathFileAccess);
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->remove("subdir"); }), kPathFileAccess);
  EXPECT_TRUE(fs::is_directory("SUBDIR"));
}

TEST_F(LinuxFilesTest, ReadAtReadsWithoutMovingAndIsShortPastEnd) {
  write_file("DATA.BIN", "0123456789");
  auto f = files_->open_read("data.bin");
  char buf[16];
  ASSERT_EQ(f->read_at(3, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  ASSERT_EQ(f->read_at(8, buf, 16), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(f->read_at(10, buf, 16), 0u);
  ASSERT_EQ(f->read(buf, 2), 2u);  // position still at the start
  EXPECT_EQ(std::string(buf, 2), "01");
}

TEST_F(LinuxFilesTest, AppendCreatesInCapitalsAndReusesAnyCase) {
  files_->append("smith.dat", "ab");
  files_->append("Smith.Dat", "cd");
  files_->append("SMITH.DAT", "");
  EXPECT_EQ(entries(), std::set<std::string>{"SMITH.DAT"});
  EXPECT_EQ(slurp("SMITH.DAT"), "abcd");

  // An existing lower-case file is appended to, not shadowed by a new capitalised one.
  write_file("errors.dor", "old\n");
  files_->append("ERRORS.DOR", "new\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"SMITH.DAT", "errors.dor"}));
  EXPECT_EQ(slurp("errors.dor"), "old\nnew\n");

  // An accented letter keeps the case it came in; the other case finds the same file.
  files_->append("M\x81ller.dat", "1");
  files_->append("M\x9ALLER.DAT", "2");
  EXPECT_EQ(entries(), (std::set<std::string>{"SMITH.DAT", "errors.dor", "M\x81LLER.DAT"}));
  EXPECT_EQ(slurp("M\x81LLER.DAT"), "12");

  files_->append("EMPTY.DAT", "");
  EXPECT_TRUE(fs::exists("EMPTY.DAT"));
  EXPECT_EQ(fs::file_size("EMPTY.DAT"), 0u);
}

TEST_F(LinuxFilesTest, RemoveMatchesAnyCase) {
  write_file("Scores.Dat", "x");
  files_->remove("SCORES.DAT");
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->remove("scores.dat"); }), kFileNotFound);
}

TEST_F(LinuxFilesTest, BadNamesAreRefused) {
  for (std::string bad : {std::string(""), std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->append(bad, "x"); }), kBadFileName);
    EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->remove(bad); }), kBadFileName);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(LinuxFilesTest, AppendSymlinkIsRefused) {
  write_file("target", "t");
  fs::create_symlink("target", "LINK.DAT");
  EXPECT_NE(vormica::testing::failure_code_of([&] { files_->append("link.dat", "x"); }), 0);
  EXPECT_EQ(slurp("target"), "t");
}

// A write stopped part way by the file size limit must leave the file as it was.
TEST_F(LinuxFilesTest, FailedAppendRollsBack) {
  write_file("LOG.DAT", std::string(40, 'o'));
  const std::string big(200, 'x');

  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  // Nothing else may write to files while the limit stands, so only record the outcomes.
  int existing = vormica::testing::failure_code_of([&] { files_->append("log.dat", big); });
  int fresh = vormica::testing::failure_code_of([&] { files_->append("new.dat", big); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_EQ(existing, kDiskFull);
  EXPECT_EQ(slurp("LOG.DAT"), std::string(40, 'o'));
  EXPECT_EQ(fresh, kDiskFull);
  EXPECT_FALSE(fs::exists("NEW.DAT"));
}

// A reader who opened the file read-only and holds a lock on it (flock works on any
// descriptor): the save and the delete give up after the bound and leave the file as it is.
TEST_F(LinuxFilesTest, LockHeldByAnotherIsWaitedForBoundedly) {
  write_file("SMITH.DAT", "old block\r\n");
  files_->lock_wait_seconds = 0.3;
  for (int how : {LOCK_SH, LOCK_EX}) {
    int holder = ::open("SMITH.DAT", O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, how), 0);
    int checks = 0;
    files_->set_lock_wait([&](int fd, int ms) {
      ++checks;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, ms);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->append("smith.dat", "new\r\n"); }),
              kPermissionDenied);
    EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->remove("smith.dat"); }), kPermissionDenied);
    EXPECT_EQ(vormica::testing::failure_code_of([&] {
                files_->rewrite("smith.dat", [](InFile&, const std::function<void(std::string_view)>&) { return true; });
              }),
              kPermissionDenied);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.75);  // three bounded waits
    EXPECT_LT(waited, 5);
    EXPECT_GE(checks, 4);  // the wait kept asking whether to end the door
    EXPECT_EQ(slurp("SMITH.DAT"), "old block\r\n");
    // What the check throws (the door ending on a signal) ends the wait at once.
    files_->lock_wait_seconds = 60;
    files_->set_lock_wait([&](int, int) { throw DoorEnd{0}; });
    start = std::chrono::steady_clock::now();
    EXPECT_THROW(files_->append("smith.dat", "new\r\n"), DoorEnd);
    EXPECT_THROW(files_->remove("smith.dat"), DoorEnd);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
    files_->lock_wait_seconds = 0.3;
    files_->set_lock_wait({});
    // Let go: both work again.
    ::close(holder);
    files_->append("smith.dat", "new\r\n");
    EXPECT_EQ(slurp("SMITH.DAT"), "old block\r\nnew\r\n");
    write_file("SMITH.DAT", "old block\r\n");
  }
  files_->remove("smith.dat");
  EXPECT_FALSE(fs::exists("SMITH.DAT"));
}

TEST_F(LinuxFilesTest, NewFilesAreNoWiderThan0640AndTheDirectory) {
  mode_t old_mask = umask(0);
  struct Case {
    mode_t dir, want;
  } cases[] = {{0777, 0640}, {0755, 0640}, {0700, 0600}, {0750, 0640}};
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(dir_.c_str(), c.dir), 0);
    files_->append("mode.dat", "");
    struct stat st;
    ASSERT_EQ(stat("MODE.DAT", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want) << std::oct << c.dir;
    files_->remove("mode.dat");
  }
  umask(old_mask);
}

TEST_F(LinuxFilesTest, FileSizeOfAnyCaseAndMissing) {
  write_file("JONES.DAT", std::string(1234, 'j'));
  EXPECT_EQ(files_->file_size("jones.dat"), 1234u);
  EXPECT_EQ(files_->file_size("nobody.dat"), 0u);
}

TEST(FailureCodes, TooManyOpenFilesIs67) {
  EXPECT_EQ(failure_code_for_errno(EMFILE), 67);
  EXPECT_EQ(failure_code_for_errno(ENFILE), 67);
}

// A rewrite that keeps the lines of `old` not starting with `drop`; `during` runs while the
// file is held (under its lock).
FileSystem::Rewrite dropping(const std::string& drop, const std::function<void()>& during = {}) {
  return [=](InFile& old, const std::function<void(std::string_view)>& keep) {
    std::string all;
    char buf[64];
    while (size_t n = old.read(buf, sizeof buf)) all.append(buf, n);
    if (during) during();
    bool changed = false;
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      end = end == std::string::npos ? all.size() : end + 1;
      std::string_view l(all.data() + at, end - at);
      if (l.substr(0, drop.size()) == drop) changed = true;
      else keep(l);
      at = end;
    }
    return changed;
  };
}

TEST_F(LinuxFilesTest, RewriteReplacesKeepsOrRemovesTheWholeFile) {
  write_file("smith.dat", "a1\nb1\na2\n");
  fs::permissions("smith.dat", fs::perms(0640));
  EXPECT_TRUE(files_->rewrite("SMITH.DAT", dropping("a")));
  EXPECT_EQ(entries(), std::set<std::string>{"smith.dat"});  // the old entry's name, no temp left
  EXPECT_EQ(slurp("smith.dat"), "b1\n");
  EXPECT_EQ(fs::status("smith.dat").permissions() & fs::perms::all, fs::perms(0640));

  // Nothing to drop: the file is not touched at all.
  struct stat before {}, after {};
  ASSERT_EQ(stat("smith.dat", &before), 0);
  EXPECT_FALSE(files_->rewrite("smith.dat", dropping("a")));
  ASSERT_EQ(stat("smith.dat", &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Nothing left: the file stays, empty, and keeps its identity (nodes on other machines may
  // hold it).
  EXPECT_TRUE(files_->rewrite("Smith.Dat", dropping("b")));
  EXPECT_EQ(entries(), std::set<std::string>{"smith.dat"});
  EXPECT_EQ(slurp("smith.dat"), "");
  ASSERT_EQ(stat("smith.dat", &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  fs::remove("smith.dat");
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->rewrite("smith.dat", dropping("b")); }),
            kFileNotFound);
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->rewrite("a/b", dropping("b")); }),
            kBadFileName);
}

TEST_F(LinuxFilesTest, FailedRewriteLeavesTheFileAsItWas) {
  write_file("SMITH.DAT", "a1\nb1\n");
  auto failing = [](InFile&, const std::function<void(std::string_view)>& keep) -> bool {
    keep("part");
    throw Failure(kDiskFull);
  };
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->rewrite("SMITH.DAT", failing); }), kDiskFull);
  EXPECT_EQ(entries(), std::set<std::string>{"SMITH.DAT"});
  EXPECT_EQ(slurp("SMITH.DAT"), "a1\nb1\n");
}

// Another node appends while the file is being rewritten: its append waits for the lock and
// goes after the new content, so nothing appended is lost.
TEST_F(LinuxFilesTest, AnAppendDuringARewriteGoesIntoTheNewFile) {
  write_file("SMITH.DAT", "mine\nother\n");
  LinuxFileSystem other_node;
  std::thread appender;
  bool rewritten = files_->rewrite("smith.dat", dropping("mine", [&] {
    appender = std::thread([&] { other_node.append("SMITH.DAT", "appended\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the append waits meanwhile
  }));
  appender.join();
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(entries(), std::set<std::string>{"SMITH.DAT"});
  EXPECT_EQ(slurp("SMITH.DAT"), "other\nappended\n");
}

// The callers file: made when missing, owner only whatever it was, and gone again when the
// rewrite that made it keeps nothing, leaves it as it was, or fails.
TEST_F(LinuxFilesTest, PrivateRewriteMakesAnOwnerOnlyFileAndLeavesNoEmptyOne) {
  auto adding = [](std::string line) {
    return [line](InFile& old, const std::function<void(std::string_view)>& keep) {
      char buf[256];
      while (size_t n = old.read(buf, sizeof buf)) keep({buf, n});
      keep(line);
      return true;
    };
  };
  auto unchanged = [](InFile&, const std::function<void(std::string_view)>&) { return false; };
  auto failing = [](InFile&, const std::function<void(std::string_view)>& keep) -> bool {
    keep("part");
    throw Failure(kDiskFull);
  };
  auto mode = [](const char* p) { return fs::status(p).permissions() & fs::perms::all; };

  EXPECT_FALSE(files_->rewrite_private("vormica.callers", unchanged));
  EXPECT_EQ(vormica::testing::failure_code_of([&] { files_->rewrite_private("vormica.callers", failing); }),
            kDiskFull);
  EXPECT_TRUE(entries().empty());

  EXPECT_TRUE(files_->rewrite_private("vormica.callers", adding("a\n")));
  EXPECT_EQ(entries(), std::set<std::string>{"vormica.callers"});  // named as asked, not in capitals
  EXPECT_EQ(mode("vormica.callers"), fs::perms(0600));

  fs::permissions("vormica.callers", fs::perms(0644));  // widened by hand
  EXPECT_TRUE(files_->rewrite_private("VORMICA.CALLERS", adding("b\n")));
  EXPECT_EQ(slurp("vormica.callers"), "a\nb\n");
  EXPECT_EQ(mode("vormica.callers"), fs::perms(0600));

  ::symlink("elsewhere", "LINKED");
  EXPECT_NE(vormica::testing::failure_code_of([&] { files_->rewrite_private("linked", adding("x")); }), 0);
  EXPECT_FALSE(fs::exists("elsewhere"));
}

// An in-memory file handing out at most `chunk` bytes per read, so line ends can straddle reads.
class ChunkedFile : public InFile {
 public:
  ChunkedFile(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  size_t read(char* buf, size_t n) override {
    size_t k = std::min({n, chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  size_t read_at(uint64_t, char*, size_t) override { return 0; }

 private:
  std::string data_;
  size_t chunk_, pos_ = 0;
};

std::vector<std::string> lines_of(const std::string& text, size_t chunk, size_t max = 65536) {
  ChunkedFile f(text, chunk);
  LineReader r(f, max);
  std::vector<std::string> out;
  std::string line;
  while (r.next(line)) out.push_back(line);
  return out;
}

TEST(LineReaderTest, SplitsOnCrCrlfAndLf) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> cases = {
      {"", V{}},
      {"one", V{"one"}},
      {"a\rb\r\nc\nd", V{"a", "b", "c", "d"}},
      {"a\r\n", V{"a"}},
      {"\r\n\r\n", V{"", ""}},
      {"x\n\ry\r\r", V{"x", "", "y", ""}},  // LF then CR is two ends
      {"a\r\r\nb", V{"a", "", "b"}},
  };
  for (auto& [text, want] : cases)
    for (size_t chunk : {1u, 2u, 4096u}) EXPECT_EQ(lines_of(text, chunk), want) << chunk;
}

TEST(LineReaderTest, CrlfAcrossBufferRefill) {
  // The CR is the last byte of one read; its LF comes with the next.
  std::string first(4095, 'a');
  auto lines = lines_of(first + "\r\nnext\n", 4096);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[1], "next");
}

// A line with no end in a huge file is read (and its rest skipped) asking every megabyte
// whether to go on.
TEST(LineReaderTest, LongLineIsReadHearingTheCheckEveryMegabyte) {
  ChunkedFile f(std::string(5 << 20, 'z') + "\nnext\n", 4096);
  int checks = 0;
  LineReader r(f, 100, [&] { ++checks; });
  std::string line;
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, std::string(100, 'z'));
  EXPECT_GE(checks, 4);
  EXPECT_LE(checks, 6);
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "next");
  // What the check throws stops the reading.
  ChunkedFile g(std::string(5 << 20, 'z'), 4096);
  LineReader stopped(g, 100, [] { throw DoorEnd{0}; });
  EXPECT_THROW(stopped.next(line), DoorEnd);
}

// Whatever the bytes and however the reads cut them, the lines are those a byte-at-a-time
// reading of the rules gives: CR, CR LF and lone LF ends, the cap, a last line without end.
TEST(LineReaderTest, LinesAreThoseOfTheRulesReadByteByByte) {
  auto by_rule = [](const std::string& text, size_t max) {
    std::vector<std::string> out;
    std::string line;
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      open = true;
      if (c == '\r' || c == '\n') {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out.push_back(line);
        line.clear();
        open = false;
      } else if (line.size() < max) {
        line += c;
      }
    }
    if (open) out.push_back(line);
    return out;
  };
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const char kBytes[] = {'a', 'b', '\r', '\n', '\0', '\xff'};
  for (int round = 0; round < 300; ++round) {
    // Short texts rich in ends, and long lines of one kind of end only.
    std::string text;
    size_t size = next() % (round % 3 == 0 ? 200000 : 300);
    int kinds = round % 3 == 0 ? 2 : 6;
    char only_end = (next() & 1) ? '\r' : '\n';
    for (size_t i = 0; i < size; ++i) {
      char c = kBytes[next() % kinds];
      if (round % 3 == 0 && next() % 5000 == 0) c = only_end;
      text += c;
    }
    size_t max = (next() & 1) ? 65536 : 1 + next() % 8;
    size_t chunk = std::vector<size_t>{1, 3, 4096, 65536, 1 << 20}[next() % 5];
    ASSERT_EQ(lines_of(text, chunk, max), by_rule(text, max))
        << "round " << round << " chunk " << chunk << " max " << max;
  }
}

TEST(LineReaderTest, OverLongLineIsCutAndTheRestDropped) {
  EXPECT_EQ(lines_of("abcdefgh\nij\r\nklmnopqrstu", 3, 4),
            (std::vector<std::string>{"abcd", "ij", "klmn"}));
}

// The lock is taken the moment its holder lets go, not at the next look; the wait is handed
// the descriptor that becomes readable then.
TEST_F(LinuxFilesTest, LockIsTakenAsSoonAsItIsFree) {
  write_file("SMITH.DAT", "old\r\n");
  int holder = ::open("SMITH.DAT", O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  int waits = 0;
  files_->set_lock_wait([&](int fd, int ms) {
    ++waits;
    EXPECT_LE(ms, 101);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, ms);
  });
  std::chrono::steady_clock::time_point freed;
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    freed = std::chrono::steady_clock::now();
    ::close(holder);
  });
  files_->append("smith.dat", "new\r\n");
  auto done = std::chrono::steady_clock::now();
  releaser.join();
  EXPECT_LT(std::chrono::duration<double>(done - freed).count(), 0.03);
  EXPECT_GE(waits, 1);
  EXPECT_EQ(slurp("SMITH.DAT"), "old\r\nnew\r\n");
  files_->set_lock_wait({});
}

// What an older door left beside the file (a stored copy without a header, a copy it never
// finished) is never written over it: the save goes to the file as it is.
TEST_F(LinuxFilesTest, WhatAnOlderDoorLeftBesideTheFileIsNeverApplied) {
  struct Case {
    const char* name;
    bool stored, writing;
  } cases[] = {
      {"a stored copy without a header, and an unfinished copy", true, true},
      {"only an unfinished copy", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("smith.dat", "old content\r\nold tail\r\n");
    if (c.stored) write_file("smith.dat.NEW", "new content\r\n");
    if (c.writing) write_file("smith.dat.TMP", "new con");
    files_->append("SMITH.DAT", "saved\r\n");
    EXPECT_EQ(slurp("smith.dat"), "old content\r\nold tail\r\nsaved\r\n");
    std::set<std::string> left = entries();
    left.erase("smith.dat");
    ASSERT_EQ(left.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(left.begin()->rfind("smith.dat.NEW-ASIDE-", 0), 0u) << *left.begin();
      EXPECT_EQ(slurp(*left.begin()), "new content\r\n");  // kept for the sysop to look at
      fs::remove(*left.begin());
    }
    fs::remove("smith.dat");
  }
}

// A door killed with -9 at any moment of a delete's rewrite: the file is whole old or whole
// new once the next door has been there, and nothing else is left in the directory.
TEST_F(LinuxFilesTest, ARewriteKilledAnywhereLeavesTheFileWholeAndNothingBehind) {
  std::string old_content, new_content;
  for (int i = 0; i < 20000; ++i) {
    std::string l = (i % 2 ? "keep " : "drop ") + std::to_string(i) + std::string(40, 'x') + "\n";
    old_content += l;
    if (i % 2) new_content += l;
  }
  auto start_door = [&] {
    write_file("SMITH.DAT", old_content);
    pid_t child = fork();
    if (child == 0) {
      LinuxFileSystem door;
      door.rewrite("SMITH.DAT", dropping("drop"));
      _exit(0);
    }
    return child;
  };
  // How long a whole rewrite takes here: the kills are spread over it and a little past.
  auto start = std::chrono::steady_clock::now();
  pid_t whole = start_door();
  ASSERT_GE(whole, 0);
  waitpid(whole, nullptr, 0);
  auto full = std::chrono::steady_clock::now() - start;
  constexpr int kRounds = 30;
  int old_whole = 0, new_whole = 0;
  for (int round = 0; round < kRounds; ++round) {
    pid_t child = start_door();
    ASSERT_GE(child, 0);
    std::this_thread::sleep_for(full * 1.2 * round / kRounds);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    files_->append("smith.dat", "");
    EXPECT_EQ(entries(), std::set<std::string>{"SMITH.DAT"}) << "round " << round;
    std::string now = slurp("SMITH.DAT");
    EXPECT_TRUE(now == old_content || now == new_content) << "round " << round << ": " << now.size();
    old_whole += now == old_content;
    new_whole += now == new_content;
  }
  EXPECT_GT(old_whole, 0);
  EXPECT_GT(new_whole, 0);
}

}  // namespace
}  // namespace vormica
