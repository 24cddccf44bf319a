// The profile block: its exact bytes, how blocks accumulate, and a failed write.
#include <gtest/gtest.h>

#include <cerrno>

#include "profiles/profiles.h"
#include "profiles/wire.h"

namespace vormica::testing {
namespace {

using namespace wire;

const std::string kTen(10, ' ');

const char* const kFirstRun = "m;2;Y;s;N;y;S;n;N;3;2;4;Y;S;n;s;y";
const std::string kFirstBlock =
    "Data Profile for John Smith\r\n"
    "\r\r\n"
    "Sex = Male with an Age group of 25 to 34 years\r\n"
    "I am Dominant and these are my interests ...\r\n"
    "\r\r\n"
    "Bondage        : I enjoy it sometimes" + kTen + "Spanking       : I don't enjoy it\r\n"
    "Whipping       : I enjoy it" + kTen + "Tattoo's       : I Sometimes enjoy it\r\n"
    "Cross Dressing : I enjoy it" + kTen + "Leather        : I Sometimes enjoy it\r\n"
    "Latex          : I don't enjoy it" + kTen + "Piercing       : I Sometimes enjoy it\r\n"
    "Maid Service   : I don't enjoy it" + kTen + "Boots          : I enjoy it\r\n"
    "\r\r\n"
    "I will not answer mail.\r\n"
    " I'm interested in people with Varied interests.\r\n"
    "I'm Divorced\r\n"
    "Sexual Preference : Gay\r\n"
    " \r\n";

const char* const kSecondRun = "F;3;n;N;Y;n;y;S;y;1;3;5;s;n;y;N;n";
const std::string kSecondBlock =
    "Data Profile for John Smith\r\n"
    "\r\r\n"
    "Sex = Female with an Age group of 35 to 44 years\r\n"
    "I am Not Dominant and these are my interests ...\r\n"
    "\r\r\n"
    "Bondage        : I Don't enjoy it" + kTen + "Spanking       : I enjoy it\r\n"
    "Whipping       : I don't enjoy it" + kTen + "Tattoo's       : I enjoy it\r\n"
    "Cross Dressing : I sometimes enjoy it" + kTen + "Leather        : I don't enjoy it\r\n"
    "Latex          : I enjoy it" + kTen + "Piercing       : I don't enjoy it\r\n"
    "Maid Service   : I sometimes enjoy it" + kTen + "Boots          : I don't enjoy it\r\n"
    "\r\r\n"
    "I will answer mail.\r\n"
    "I'm interested in Persons with Similar Interests Only.\r\n"
    "I'm Separated\r\n"
    "Sexual Preference : Bi-Sexual\r\n"
    " \r\n";

TEST(ProfileFile, BlocksAppendInOrderUnderTheMenu) {
  struct Case {
    const char* name;
    std::vector<const char*> runs;
    std::string file;
  };
  const Case cases[] = {
      {"one run", {kFirstRun}, kFirstBlock},
      {"two runs", {kFirstRun, kSecondRun}, kFirstBlock + kSecondBlock},
      {"delete between runs", {kFirstRun, "C", kSecondRun}, kSecondBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDoor od;
    for (const char* r : c.runs) {
      if (std::string(r) == "C") {
        od.w.script.line("C\r").line("Y\r");
      } else {
        od.w.script.line("A\r").line(std::string(r) + "\r").line("\r");
      }
    }
    od.w.script.line("D\r");
    run(od, main_menu);
    EXPECT_TRUE(od.w.script.steps.empty());
    ASSERT_EQ(od.w.files.files.size(), 1u);
    ASSERT_NE(od.w.files.find("SMITH.DAT"), nullptr);
    EXPECT_EQ(*od.w.files.find("SMITH.DAT"), c.file);
  }
}

TEST(ProfileFile, WritesIntoTheFileWhoseNameDiffersInCase) {
  ReadyDoor od;
  od.w.files.put("smith.dat", kFirstBlock);
  od.w.script.line(std::string(kSecondRun) + "\r").line("\r");
  run(od, run_questionnaire);
  ASSERT_EQ(od.w.files.files.size(), 1u);
  EXPECT_EQ(od.w.files.files.begin()->first, "smith.dat");
  EXPECT_EQ(od.w.files.files.begin()->second, kFirstBlock + kSecondBlock);
}

TEST(ProfileFile, AFailedWriteLeavesTheFileAsItWasAndGoesOn) {
  struct Case {
    const char* name;
    long space_left;
    int fail_errno;
    int code;
  };
  // Room for the first few lines of a block but not the whole of it.
  const Case cases[] = {
      {"disk fills during the block", 120, 0, kDiskFull},
      {"no space at all", 0, 0, kDiskFull},
      {"write refused with ENOSPC", -1, ENOSPC, kDiskFull},
      {"write refused with EACCES", -1, EACCES, kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDoor od;
    od.w.files.put("SMITH.DAT", kFirstBlock);
    od.w.files.space_left = c.space_left;
    od.w.files.fail_next_append = c.fail_errno;
    od.w.script.line(std::string(kSecondRun) + "\r").line("\r").line("D\r");
    try {
      run_questionnaire(*od.d);
      ADD_FAILURE() << "the write failure was not reported";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, c.code);
    } catch (const DoorEnd&) {
      ADD_FAILURE() << "the door ended instead of reporting the failure";
    }
    EXPECT_EQ(*od.w.files.find("SMITH.DAT"), kFirstBlock);
    EXPECT_EQ(od.w.script.steps.size(), 1u);  // the failure went on at once, after the summary
  }
}

// One caller cannot fill the disk: a long chain of answers typed ahead saves ten blocks, and
// a profile file near its size bound takes none; A then says why and asks nothing.
TEST(ProfileFile, SavesAndFileSizeAreBounded) {
  struct Case {
    const char* name;
    size_t old_bytes;  // the profile file before the session
    int runs;
    size_t blocks_added;
    const char* message;
  } cases[] = {
      {"eleven runs in one chain", 0, 11, 10, "No more profiles can be saved on this call."},
      {"file at its bound", 1024 * 1024 - 500, 1, 0, "The profile file for your name is full: nothing more can be saved."},
      {"room for one more block", 1024 * 1024 - 1500, 2, 1, "The profile file for your name is full: nothing more can be saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDoor od;
    const std::string old(c.old_bytes, 'o');
    if (c.old_bytes) od.w.files.put("SMITH.DAT", old);
    // Each line chooses A, answers the seventeen questions and the summary's Enter.
    std::string chain;
    for (int i = 0; i < c.runs; ++i) chain += std::string("A;") + kFirstRun + ";\r";
    od.w.script.line(chain + "D\r");
    run(od, main_menu);
    std::string want = old;
    for (size_t i = 0; i < c.blocks_added; ++i) want += kFirstBlock;
    const std::string& file = *od.w.files.find("SMITH.DAT");
    EXPECT_EQ(file.size(), want.size());
    EXPECT_TRUE(file == want);
    EXPECT_NE(od.take_sent().find(c.message), std::string::npos);
  }
}

}  // namespace
}  // namespace vormica::testing
