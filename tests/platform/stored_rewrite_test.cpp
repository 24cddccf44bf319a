// Stored rewrites (NAME.NEW) left by a door killed in the middle of a rewrite: applied only to
// the file they were made for, by whoever locks or reads it next; anything else set aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "platform/linux_files.h"
#include "support/fakes.h"

namespace vormica {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps every line but those starting with `drop`.
FileSystem::Rewrite dropping(const std::string& drop) {
  return [drop](InFile& old, const std::function<void(std::string_view)>& keep) {
    std::string all;
    char buf[65536];
    while (size_t n = old.read(buf, sizeof buf)) all.append(buf, n);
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

// About 900 KB of lines, every other one to be dropped: a copy in place long enough to be
// caught in the middle.
struct Contents {
  std::string old_content, new_content;
  Contents() {
    for (int i = 0; i < 18000; ++i) {
      std::string l = (i % 2 ? "keep " : "drop ") + std::to_string(i) + std::string(40, 'x') + "\n";
      old_content += l;
      if (i % 2) new_content += l;
    }
  }
};

class StoredRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    char tmpl[] = "/tmp/vormica-stored-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    files_ = std::make_unique<LinuxFileSystem>();
    files_->set_notice([this](const std::string& l) { notices_.push_back(l); });
  }
  void TearDown() override {
    files_.reset();
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }
  std::string set_aside() const {
    for (const std::string& n : entries())
      if (n.find(".NEW-ASIDE-") != std::string::npos) return n;
    return "";
  }

  // Runs the rewrite in a child process killed the moment its stored copy is there; true
  // when the kill left SMITH.DAT.NEW (the copy in place had not ended).
  bool kill_while_copying() {
    for (int attempt = 0; attempt < 200; ++attempt) {
      write_file("SMITH.DAT", c_.old_content);
      pid_t child = fork();
      if (child == 0) {
        LinuxFileSystem door;
        door.rewrite("SMITH.DAT", dropping("drop"));
        _exit(0);
      }
      struct stat st {};
      int status = 0;
      while (stat("SMITH.DAT.NEW", &st) != 0 && waitpid(child, &status, WNOHANG) == 0) {
      }
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      if (stat("SMITH.DAT.NEW", &st) == 0) return true;
    }
    return false;
  }

  // A stored copy made for SMITH.DAT holding the old content: its bytes; the file is put back
  // to the old content (in place) and the copy removed.
  std::string stored_copy() {
    if (!kill_while_copying()) return "";
    std::string bytes = slurp("SMITH.DAT.NEW");
    fs::remove("SMITH.DAT.NEW");
    write_file("SMITH.DAT", c_.old_content);
    return bytes;
  }

  Contents c_;
  fs::path old_dir_, dir_;
  std::unique_ptr<LinuxFileSystem> files_;
  std::vector<std::string> notices_;
};

// Killed while writing in place: the next save, C or listing finishes the rewrite first, so
// the file is whole new, and the save goes after it.
TEST_F(StoredRewriteTest, ARewriteKilledWhileCopyingIsFinishedByTheNextUse) {
  const std::vector<std::pair<const char*, std::function<std::string(LinuxFileSystem&)>>> uses = {
      {"a save",
       [](LinuxFileSystem& f) {
         f.append("SMITH.DAT", "saved\n");
         return std::string("saved\n");
       }},
      {"a listing",
       [](LinuxFileSystem& f) {
         auto in = f.open_read("smith.dat");
         std::string all;
         char buf[65536];
         while (size_t n = in->read(buf, sizeof buf)) all.append(buf, n);
         EXPECT_EQ(all.size(), Contents().new_content.size());
         return std::string();
       }},
      {"another C",
       [](LinuxFileSystem& f) {
         EXPECT_FALSE(f.rewrite("SMITH.DAT", dropping("drop")));
         return std::string();
       }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(kill_while_copying()) << "no kill landed inside the copy";
    std::string added = use(*files_);
    EXPECT_EQ(entries(), std::set<std::string>{"SMITH.DAT"});
    EXPECT_EQ(slurp("SMITH.DAT"), c_.new_content + added);
  }
  EXPECT_TRUE(notices_.empty());
}

// A stored copy beside a file that changed since is never applied: a profile the sysop
// restored or removed does not come back as it was.
TEST_F(StoredRewriteTest, AStoredCopyForAFileThatChangedSinceIsSetAside) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string before_save;
  } cases[] = {
      {"restored from a backup over the file", [] { write_file("SMITH.DAT", "restored\n"); },
       "restored\n"},
      {"removed and made again with the same bytes",
       [this] {
         fs::rename("SMITH.DAT", "HELD");  // held, so the new file cannot reuse its inode
         write_file("SMITH.DAT", c_.old_content);
         fs::remove("HELD");
       },
       c_.old_content},
      {"a block appended by an older door",
       [this] { write_file("SMITH.DAT", c_.old_content + "more\n"); }, c_.old_content + "more\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kill_while_copying());
    std::string stored = slurp("SMITH.DAT.NEW");
    c.change();
    files_->append("SMITH.DAT", "saved\n");
    EXPECT_EQ(slurp("SMITH.DAT"), c.before_save + "saved\n");
    ASSERT_NE(set_aside(), "");
    EXPECT_EQ(slurp(set_aside()), stored);
    EXPECT_EQ(entries(), (std::set<std::string>{"SMITH.DAT", set_aside()}));
    fs::remove(set_aside());
  }
  EXPECT_EQ(notices_.size(), 3u);
}

// Stored copies that are not the door's own whole file: each is set aside, never read
// through, and the save and C that follow work on the file as it is.
TEST_F(StoredRewriteTest, AnythingButTheDoorsOwnWholeCopyIsSetAside) {
  const std::string good = stored_copy();
  ASSERT_FALSE(good.empty()) << "no kill landed inside the copy";
  write_file("OTHER", "other file\n");
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool applied;
  } cases[] = {
      {"the door's own copy (applied)", [&] { write_file("SMITH.DAT.NEW", good); }, true},
      {"no header (an older door's)", [&] { write_file("SMITH.DAT.NEW", c_.new_content); }, false},
      {"cut short", [&] { write_file("SMITH.DAT.NEW", good.substr(0, good.size() - 1)); }, false},
      {"one byte changed",
       [&] {
         std::string bad = good;
         bad[bad.size() / 2] ^= 1;
         write_file("SMITH.DAT.NEW", bad);
       },
       false},
      {"a second name (hard link)",
       [&] {
         write_file("SMITH.DAT.NEW", good);
         fs::create_hard_link("SMITH.DAT.NEW", "LINKED");
       },
       false},
      {"a symbolic link to a copy",
       [&] {
         write_file("LINKED", good);
         fs::create_symlink("LINKED", "SMITH.DAT.NEW");
       },
       false},
      {"a sparse 1 GiB file",
       [&] {
         write_file("SMITH.DAT.NEW", good);
         fs::resize_file("SMITH.DAT.NEW", 1ull << 30);
       },
       false},
      {"a directory", [&] { fs::create_directory("SMITH.DAT.NEW"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("SMITH.DAT", c_.old_content);
    notices_.clear();
    c.plant();
    files_->append("SMITH.DAT", "saved\n");
    EXPECT_EQ(slurp("SMITH.DAT"), (c.applied ? c_.new_content : c_.old_content) + "saved\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status("SMITH.DAT.NEW")));
    EXPECT_EQ(set_aside() != "", !c.applied);
    EXPECT_EQ(notices_.size(), c.applied ? 0u : 1u);
    // C after it works as ever.
    EXPECT_EQ(files_->rewrite("SMITH.DAT", dropping("saved")), true);
    EXPECT_EQ(slurp("SMITH.DAT"), c.applied ? c_.new_content : c_.old_content);
    EXPECT_EQ(slurp("OTHER"), "other file\n");
    for (const std::string& n : entries())
      if (n != "SMITH.DAT" && n != "OTHER") fs::remove_all(n);
  }
}

// A listing that starts while C is writing the file waits for it and reads the whole new file.
TEST_F(StoredRewriteTest, AListingDuringARewriteReadsTheWholeNewFile) {
  write_file("SMITH.DAT", c_.old_content);
  LinuxFileSystem other_node;
  std::thread viewer;
  std::string listed;
  auto filter = dropping("drop");
  bool rewritten = files_->rewrite("SMITH.DAT", [&](InFile& old, const auto& keep) {
    viewer = std::thread([&] {
      auto in = other_node.open_read("smith.dat");
      char buf[65536];
      while (size_t n = in->read(buf, sizeof buf)) listed.append(buf, n);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the listing waits meanwhile
    return filter(old, keep);
  });
  viewer.join();
  EXPECT_TRUE(rewritten);
  EXPECT_TRUE(listed == c_.new_content) << listed.size() << " bytes listed";
}

// Deleting a profile file takes the door's stored copy with it: nothing brings it back.
TEST_F(StoredRewriteTest, RemovingTheFileDropsItsStoredCopy) {
  ASSERT_TRUE(kill_while_copying());
  files_->remove("smith.dat");
  EXPECT_TRUE(entries().empty());
  files_->append("SMITH.DAT", "saved\n");
  files_->append("SMITH.DAT", "again\n");
  EXPECT_EQ(slurp("SMITH.DAT"), "saved\nagain\n");
}

// `vormica check` names what is left: a copy the next door finishes, and what it set aside.
TEST_F(StoredRewriteTest, FindingsNameEachStoredCopy) {
  ASSERT_TRUE(kill_while_copying());
  write_file("JONES.DAT", "j\n");
  write_file("JONES.DAT.NEW", "no header\n");
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  std::vector<std::string> lines = stored_rewrite_findings(dir);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("JONES.DAT.NEW: never applied, as it has no header"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("SMITH.DAT.NEW: a rewrite a door stored and did not finish"),
            std::string::npos)
      << lines[1];
  files_->append("JONES.DAT", "");
  lines = stored_rewrite_findings(dir);
  close(dir);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("JONES.DAT.NEW-ASIDE-"), std::string::npos) << lines[0];
}

// The callers file is rewritten only when it is the door's user's own single file.
TEST_F(StoredRewriteTest, PrivateRewriteRefusesAFileWithASecondName) {
  auto keep_all = [](InFile& old, const std::function<void(std::string_view)>& keep) {
    char buf[256];
    while (size_t n = old.read(buf, sizeof buf)) keep({buf, n});
    keep("added\n");
    return true;
  };
  write_file("ELSEWHERE", "not the callers file\n");
  fs::create_hard_link("ELSEWHERE", "vormica.callers");
  EXPECT_EQ(vormica::testing::failure_code_of(
                [&] { files_->rewrite_private("vormica.callers", keep_all); }),
            kPathFileAccess);
  EXPECT_EQ(slurp("ELSEWHERE"), "not the callers file\n");
}

}  // namespace
}  // namespace vormica
