// The callers' data as the door keeps it on Linux: one file per caller, key and address.
#include "platform/linux_callers_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "base/failure.h"
#include "base/text.h"

namespace vormica {
namespace {

namespace fs = std::filesystem;

// Checks LinuxCallerStore both through its calls and through the files it leaves in
// vormica.callers.d, where names/, keys/ and addresses/ lie. The fixture gives every test an empty
// current directory and one store; tests that plant files find the place through file_of, which
// uses the store's own key and file name functions. Later tests fork doors that each open a store
// of their own on the same directory, so what they check is order between processes and not within
// one. This helper fills in a hash and date for tests that do not care about them.
CallerRecord record(const std::string& name, const std::string& hash = "$y$h",
                    const std::string& date = "1992-01-01") {
  CallerRecord r;
  r.name = name;
  r.hash = hash;
  r.last_call = date;
  return r;
}

// Each test in a fresh directory that is the current directory.
class CallerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    char tmpl[] = "/tmp/vormica-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    // Made after the change of directory, so the relative names it uses fall inside the scratch
    // directory.
    store_ = std::make_unique<LinuxCallerStore>();
  }
  void TearDown() override {
    // The store goes first, while the directory it works in is still there.
    store_.reset();
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    // The mode is set outright, so a planted record is refused for the flaw its case names and not
    // for what the umask left.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  }
  static fs::path names() { return fs::path("vormica.callers.d") / "names"; }
  // Built with the store's own functions, so the tests follow its folding and escaping: "Ann Lee"
  // is kept in names/ANN LEE.
  static fs::path file_of(const std::string& name) {
    return names() / LinuxCallerStore::record_file(caller_key(name));
  }
  // Every file under the store with its content.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    if (!fs::exists("vormica.callers.d")) return out;
    // Directories are entered with a marker, so one that appears or vanishes changes the snapshot
    // even when it is empty.
    for (auto& e : fs::recursive_directory_iterator("vormica.callers.d"))
      out[e.path().string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    return out;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    store_->for_each([&](const CallerRecord& r) { out.push_back(r.name); });
    // Directory order is not fixed, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path old_dir_, dir_;
  std::unique_ptr<LinuxCallerStore> store_;
};

TEST_F(CallerStoreTest, RecordsRoundTripAndEachChangeTouchesOnlyItsOwnFile) {
  // Reading an empty board makes nothing.
  EXPECT_FALSE(store_->find("Ann Lee"));
  // A caller who is not there gives false and not an exception, and the attempt must not create
  // the store's directory either.
  EXPECT_FALSE(store_->update("Ann Lee", [](CallerRecord&) { return true; }));
  EXPECT_FALSE(store_->remove("Ann Lee"));
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(fs::exists("vormica.callers.d"));

  CallerRecord ann = record("Ann Lee", "$y$a");
  // Values other than the defaults, one of them negative, so that a field dropped or misread on
  // the way through the file shows up.
  ann.failures = 2;
  ann.last_failure = 700000000;
  ann.locked_until = -1;
  ann.keys = {"ssh-ed25519 AAAAC3Nza"};
  ASSERT_TRUE(store_->add(ann));
  ASSERT_TRUE(store_->add(record("Bo", "$y$b")));
  EXPECT_FALSE(store_->add(record("ANN LEE", "$y$other")));  // registered already
  EXPECT_FALSE(store_->add(record("Bo Bo")));                // one word is that word twice
  // The directory must be open to its owner alone, with no bit for group or others.
  EXPECT_EQ(fs::status("vormica.callers.d").permissions() & fs::perms::all, fs::perms::owner_all);

  auto got = store_->find("ann LEE");
  ASSERT_TRUE(got);
  // Lookup folds the case, but the name comes back as it was registered, and the hash is still
  // that of the first add.
  EXPECT_EQ(got->name, "Ann Lee");
  EXPECT_EQ(got->hash, "$y$a");
  EXPECT_EQ(got->failures, 2);
  EXPECT_EQ(got->last_failure, 700000000);
  EXPECT_EQ(got->locked_until, -1);
  EXPECT_EQ(got->keys, ann.keys);
  EXPECT_EQ(store_->find("bo bo")->hash, "$y$b");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Ann Lee", "Bo"}));

  // A change that writes nothing leaves every file as it was, down to its inode.
  auto before = snapshot();
  struct stat st_before {
  }, st_after{};
  // The inode is compared as well, because rewriting the same bytes through a new file would leave
  // the snapshot equal.
  ASSERT_EQ(stat(file_of("Ann Lee").c_str(), &st_before), 0);
  // True here means that the caller was found; the callback's false only says that nothing is to
  // be written.
  EXPECT_TRUE(store_->update("Ann Lee", [](CallerRecord&) { return false; }));
  ASSERT_EQ(stat(file_of("Ann Lee").c_str(), &st_after), 0);
  EXPECT_EQ(st_before.st_ino, st_after.st_ino);
  EXPECT_EQ(snapshot(), before);

  // A change replaces that caller's file alone.
  const std::string bo_file = slurp(file_of("Bo"));
  EXPECT_TRUE(store_->update("ANN lee", [](CallerRecord& r) {
    r.last_call = "1992-03-14";
    return true;
  }));
  EXPECT_EQ(store_->find("Ann Lee")->last_call, "1992-03-14");
  EXPECT_EQ(store_->find("Ann Lee")->keys, ann.keys);
  EXPECT_EQ(slurp(file_of("Bo")), bo_file);
  // A record's file is chosen by its name, so a change that gives it another name is refused with
  // an exception; Bo must still be there for the removal below.
  EXPECT_THROW(store_->update("Bo",
                              [](CallerRecord& r) {
                                r.name = "Someone Else";
                                return true;
                              }),
               Failure);

  EXPECT_TRUE(store_->remove("bo"));
  EXPECT_FALSE(store_->find("Bo"));
  EXPECT_EQ(listed(), std::vector<std::string>{"Ann Lee"});
  // Nothing but records is left in names/ (no new file a change made).
  std::set<std::string> left;
  // No name is skipped here, so a leftover temporary file would show even if it began with a dot.
  for (auto& e : fs::directory_iterator(names())) left.insert(e.path().filename());
  EXPECT_EQ(left, std::set<std::string>{"ANN LEE"});
}

TEST_F(CallerStoreTest, KeysFindTheirCallerOnlyWhileTheRecordHoldsThem) {
  const std::string k1 = "ssh-ed25519 AAAAone", k2 = "ssh-rsa AAAAtwo";
  CallerRecord ann = record("Ann Lee");
  ann.keys = {k1};
  ASSERT_TRUE(store_->add(ann));
  ASSERT_TRUE(store_->add(record("Bo")));
  EXPECT_EQ(store_->find_by_key(k1)->name, "Ann Lee");
  EXPECT_FALSE(store_->find_by_key(k2));
  // This is the first key without its last letter; a key has to match in full.
  EXPECT_FALSE(store_->find_by_key("ssh-ed25519 AAAAon"));

  store_->update("Ann Lee", [&](CallerRecord& r) {
    // Replacing the list must both drop the old key and make the new one findable.
    r.keys = {k2};
    return true;
  });
  EXPECT_FALSE(store_->find_by_key(k1));
  EXPECT_EQ(store_->find_by_key(k2)->name, "Ann Lee");
  // The key moves to another caller: it signs in that one only.
  store_->update("Bo", [&](CallerRecord& r) {
    // For a moment both records hold the second key, as Ann Lee's still lists it.
    r.keys = {k2};
    return true;
  });
  store_->update("Ann Lee", [&](CallerRecord& r) {
    // Ann Lee gives up the key after Bo has taken it, and this must not remove the way from the
    // key to Bo.
    r.keys.clear();
    return true;
  });
  EXPECT_EQ(store_->find_by_key(k2)->name, "Bo");
  EXPECT_TRUE(store_->remove("Bo"));
  EXPECT_FALSE(store_->find_by_key(k2));
  // Neither the replaced key nor the removed caller's key may leave a file behind.
  EXPECT_TRUE(fs::is_empty(fs::path("vormica.callers.d") / "keys"));
}

TEST_F(CallerStoreTest, AddressRecordsAreMadeOnlyToHoldSomethingAndGoWhenEmpty) {
  const fs::path file = fs::path("vormica.callers.d") / "addresses" / "2001:db8::1";
  AddressRecord seen;
  // An address without a record is handed to the callback as an empty one, so a caller of this
  // method needs no separate case for it.
  store_->update_address("2001:db8::1", [&](AddressRecord& r) {
    seen = r;
    return true;  // written back empty: nothing is made
  });
  EXPECT_TRUE(seen.failures.empty());
  EXPECT_FALSE(fs::exists("vormica.callers.d"));

  store_->update_address("2001:db8::1", [](AddressRecord& r) {
    r.failures = {10, 20};
    r.registrations = {15};
    r.locked_until = 99;
    return true;
  });
  ASSERT_TRUE(fs::exists(file));
  store_->update_address("2001:db8::1", [&](AddressRecord& r) {
    // The copy is taken before 30 is added, so seen shows what the file held: 10 and 20.
    seen = r;
    r.failures.push_back(30);
    return true;
  });
  EXPECT_EQ(seen.failures, (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(seen.registrations, std::vector<int64_t>{15});
  EXPECT_EQ(seen.locked_until, 99);
  const std::string kept = slurp(file);
  store_->update_address("2001:db8::1", [](AddressRecord& r) {
    // The callback works on a record in memory; returning false drops the change, and the file
    // keeps its bytes.
    r.failures.clear();
    return false;  // not written back
  });
  EXPECT_EQ(slurp(file), kept);
  store_->update_address("2001:db8::1", [](AddressRecord& r) {
    // A record written back with nothing in it takes its file away, so addresses with nothing to
    // remember leave none.
    r = AddressRecord{};
    return true;
  });
  EXPECT_FALSE(fs::exists(file));
}

// Names that differ only as caller_key folds them are one caller; others are apart, whatever
// bytes they hold.
TEST_F(CallerStoreTest, OddNamesEachHaveTheirOwnRecord) {
  struct C {
    std::string registered, asked;
    bool same;
  } cases[] = {
      {"Ann Lee", "aNN lEE", true},
      {"Cher", "Cher Cher", true},
      {"Cher", "cher CHER", true},
      {"Cher", "Cher Che", false},
      {"Mary O'Neil", "MARY O'NEIL", true},
      {"Jean-Luc De La Tour", "jean-luc de la tour", true},
      {"J. R.", "j. r.", true},
      {"\x8e\x99rn Lee", "\x8e\x99RN LEE", true},            // CP437 bytes kept as they are
      {"\x8e\x99rn Lee", "\x84\x94rn Lee", true},            // CP437's letter pairs fold as ASCII's
      {"\x8e\x99rn Lee", "\x81\x94rn Lee", false},           // another CP437 letter is another name
      {"\x8e\x99rn Lee", "\x99\x8ern Lee", false},           // other CP437 letters in another order
      {"100% Sure", "100% SURE", true},                      // a mark the file name escapes
      {"Ann Lee", "Ann%20Lee", false},                       // and the escape is not the name
      {".Dot Name", ".dot name", true},                      // a first dot is escaped too
      {std::string(120, 'x') + " " + std::string(120, 'y'),  // too long for a file name
       std::string(120, 'X') + " " + std::string(120, 'Y'), true},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.registered + " / " + c.asked);
    // The hash is made from the registered name, which keeps the records of different cases apart.
    ASSERT_TRUE(store_->add(record(c.registered, "$y$" + c.registered)));
    auto got = store_->find(c.asked);
    EXPECT_EQ(got.has_value(), c.same);
    if (got) {
      EXPECT_EQ(got->name, c.registered);
    }
    // Adding the asked name must fail exactly when it is the same caller, which leaves one record;
    // otherwise there are two.
    EXPECT_EQ(store_->add(record(c.asked)), !c.same);
    EXPECT_EQ(listed().size(), c.same ? 1u : 2u);
    // Both names are removed because the cases reuse names such as Cher; where the two are one
    // caller, the second call finds nothing to remove.
    store_->remove(c.registered);
    store_->remove(c.asked);
    EXPECT_TRUE(listed().empty());
  }
  // A name with a line end is refused with an exception, unlike a name already taken, for which
  // add returns false.
  EXPECT_THROW(store_->add(record("Ann\nLee")), Failure);
}

// What is not a whole record of the door's user's own is never used: a link, a damaged or
// foreign record, one copied under another caller's name, one with a second name.
TEST_F(CallerStoreTest, PlantedLinkedAndDamagedRecordsAreRefused) {
  ASSERT_TRUE(store_->add(record("Ann Lee", "$y$a")));
  const std::string whole = slurp(file_of("Ann Lee"));
  const fs::path elsewhere = dir_ / "elsewhere";
  // A separate copy, so the link cases can point at a good record without touching Ann Lee's own
  // file.
  fs::copy_file(file_of("Ann Lee"), elsewhere);

  struct C {
    const char* what;
    std::function<void()> plant;
    bool needs_root = false;
  } cases[] = {
      {"a link to a whole record", [&] { fs::create_symlink(elsewhere, file_of("Bo")); }},
      {"a second name of a record", [&] { fs::create_hard_link(elsewhere, file_of("Bo")); }},
      {"a record copied under another name", [&] { put(file_of("Bo"), whole); }},
      {"a damaged record",
       [&] {
         std::string bad = whole;
         // Turns $y$a into $y$b: the length and layout stay right, so the damage shows only if the
         // store checks the content.
         bad[bad.find("$y$a") + 3] = 'b';
         put(file_of("Bo"), bad);
       }},
      {"a record cut short", [&] { put(file_of("Bo"), whole.substr(0, whole.size() - 2)); }},
      {"an empty file", [&] { put(file_of("Bo"), ""); }},
      {"a directory", [&] { fs::create_directory(file_of("Bo")); }},
      {"another user's record",
       [&] {
         fs::copy_file(file_of("Ann Lee"), file_of("Bo"));
         ASSERT_EQ(chown(file_of("Bo").c_str(), 65534, 65534), 0);
       },
       true},
      {"a record others may write",
       [&] {
         // A copy with one more mode bit, the write bit for others.
         fs::copy_file(file_of("Ann Lee"), file_of("Bo"));
         fs::permissions(file_of("Bo"), fs::perms::others_write, fs::perm_options::add);
       }},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another user needs root, so without it the case is reported as not run and
    // passed over.
    if (c.needs_root && geteuid() != 0) {
      std::printf("NOT RUN: %s (needs root)\n", c.what);
      continue;
    }
    // The planted file is named as Bo's, or holds Ann's record under Bo's name.
    c.plant();
    store_->each_unusable = {};
    // The count runs on through the life of the store, so each case measures from where it stands
    // now.
    uint64_t unusable = store_->unusable_records();
    EXPECT_FALSE(store_->find("Bo"));
    EXPECT_FALSE(store_->update("Bo", [](CallerRecord& r) {
      r.hash = "$y$mine";
      return true;
    }));
    EXPECT_FALSE(store_->add(record("Bo")));  // the name is taken by what is there
    EXPECT_EQ(listed(), std::vector<std::string>{"Ann Lee"});
    // The find, the update, the add and the listing together raise the count by one for the one
    // bad file.
    EXPECT_EQ(store_->unusable_records(), unusable + 1);
    // Neither the update nor the add may write through a link to the file behind it.
    EXPECT_EQ(slurp(elsewhere), whole);
    // The sysop's removal takes it away (a directory it cannot); the name can be registered
    // again.
    if (fs::is_directory(file_of("Bo"))) EXPECT_THROW(store_->remove("Bo"), Failure);
    else EXPECT_TRUE(store_->remove("Bo"));
    // Clears the directory that the store could not remove; in the other cases the name is already
    // gone.
    fs::remove_all(file_of("Bo"));
    EXPECT_TRUE(store_->add(record("Bo")));
    EXPECT_TRUE(store_->remove("Bo"));
  }
  EXPECT_EQ(store_->find("Ann Lee")->hash, "$y$a");
}

TEST_F(CallerStoreTest, AStoreDirectoryThatIsNotTheDoorsOwnIsRefused) {
  struct C {
    const char* what;
    std::function<void()> plant;
    bool needs_root = false;
  } cases[] = {
      {"a link to a directory",
       [&] {
         fs::create_directory(dir_ / "real");
         // The target has the right owner and mode, so the link itself is the one thing wrong.
         fs::permissions(dir_ / "real", fs::perms::owner_all);
         fs::create_directory_symlink(dir_ / "real", "vormica.callers.d");
       }},
      {"a file", [&] { put("vormica.callers.d", ""); }},
      {"writable by others",
       [&] {
         fs::create_directory("vormica.callers.d");
         fs::permissions("vormica.callers.d", fs::perms::all);
       }},
      {"names/ writable by the group",
       [&] {
         fs::create_directories("vormica.callers.d/names");
         // The outer directory is put right, so the refusal has to come from the mode of names/
         // inside it.
         fs::permissions("vormica.callers.d", fs::perms::owner_all);
         fs::permissions("vormica.callers.d/names", fs::perms::owner_all | fs::perms::group_write);
       }},
      {"another user's",
       [&] {
         fs::create_directory("vormica.callers.d");
         fs::permissions("vormica.callers.d", fs::perms::owner_all);
         ASSERT_EQ(chown("vormica.callers.d", 65534, 65534), 0);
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
    // A new store for each case, so nothing learned about an earlier directory can affect the
    // answer.
    LinuxCallerStore store;
    // A refused directory must raise Failure; a plain empty answer would look the same as an
    // unknown caller.
    EXPECT_THROW(store.find("Ann Lee"), Failure);
    EXPECT_THROW(store.add(record("Ann Lee")), Failure);
    // Nothing may have been created on the far side of the link.
    EXPECT_FALSE(fs::exists(dir_ / "real" / "names"));
    // For the link case this removes the link and not its target, so real is removed separately.
    fs::remove_all("vormica.callers.d");
    fs::remove_all(dir_ / "real");
  }
}

// Doors registering one name at once: exactly one wins; every other name is kept.
TEST_F(CallerStoreTest, RegistrationsAtOnceOfOneNameHaveOneWinner) {
  constexpr int kDoors = 8;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < kDoors; ++i) {
    pid_t p = fork();
    if (p == 0) {
      // Each door drops its copy of the write end; while one stays open, the read below does not
      // return.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);
      LinuxCallerStore store;
      // A name of the door's own, from Own Namea to Own Nameh, shows that losing the shared name
      // costs a door nothing else.
      bool own = store.add(record("Own Name" + std::string(1, static_cast<char>('a' + i))));
      bool won = store.add(record("Same Name", "$y$" + std::to_string(i)));
      // Exit codes carry the result to the parent: 0 won the shared name, 1 lost it, 2 failed to
      // add its own name.
      _exit(own ? (won ? 0 : 1) : 2);
    }
    kids.push_back(p);
  }
  close(go[0]);
  close(go[1]);  // all start together
  int winners = 0;
  for (pid_t p : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    if (WEXITSTATUS(status) == 0) ++winners;
  }
  EXPECT_EQ(winners, 1);
  // Eight names of the doors' own and the one shared name make nine records.
  EXPECT_EQ(listed().size(), kDoors + 1u);
  EXPECT_EQ(store_->find("Same Name")->hash.substr(0, 3), "$y$");
}

// Changes of one record at once from many doors are each kept (none lost to another's write).
TEST_F(CallerStoreTest, ChangesAtOnceOfOneRecordAreAllKept) {
  ASSERT_TRUE(store_->add(record("Ann Lee")));
  constexpr int kDoors = 6, kEach = 25;
  std::vector<pid_t> kids;
  for (int i = 0; i < kDoors; ++i) {
    pid_t p = fork();
    if (p == 0) {
      LinuxCallerStore store;
      for (int n = 0; n < kEach; ++n)
        store.update("Ann Lee", [](CallerRecord& r) {
          // The new value depends on the one read, so reading and writing must be one step under
          // the store's lock; two doors that both read 7 would otherwise both write 8.
          ++r.failures;
          return true;
        });
      store.update_address("10.0.0.1", [](AddressRecord& r) {
        // Every door adds the same value, so equal entries must be kept side by side and not
        // merged into one.
        r.failures.push_back(1);
        return true;
      });
      _exit(0);
    }
    kids.push_back(p);
  }
  for (pid_t p : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Six doors with 25 changes each make 150; a smaller number means that one write replaced
  // another.
  EXPECT_EQ(store_->find("Ann Lee")->failures, kDoors * kEach);
  size_t seen = 0;
  // Returning false uses the update call as a plain read.
  store_->update_address("10.0.0.1", [&](AddressRecord& r) {
    seen = r.failures.size();
    return false;
  });
  EXPECT_EQ(seen, static_cast<size_t>(kDoors));
}

}  // namespace
}  // namespace vormica
