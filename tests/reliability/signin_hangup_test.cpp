// The caller hangs up at every byte of the sign-in: the caller's record is written only once
// the second password is in, whole, and never holds a password.
#include <gtest/gtest.h>

#include "reliability/door_run.h"

namespace {

using namespace vormica::reliability;

const std::vector<Step> kSignin = {{"ENTER YOUR FIRST AND LAST NAME: ", "Sam Ng\r"},
                                   {"NEW PASSWORD: ", "open;sesame\r"},
                                   {"PASSWORD AGAIN: ", "open;sesame\r"},
                                   {"Use COLOR (Y/N)?", ""}};

TEST(HangUp, AtEveryByteOfTheSignin) {
  const size_t total = total_bytes(kSignin);
  for (size_t k = 0; k <= total; ++k) {
    TempRoot dir;
    write_file(dir.at("DOOR.DEF"), "Jane\r\nSysop\r\nSignIn\r\nCOM1\r\nTest Board\r\n0\r\n0\r\n");
    DoorRun run(dir, {}, DoorRun::NoFiles{});
    std::string what = "cut after byte " + std::to_string(k);
    // The whole sign-in: the color offer shows it is done.
    EXPECT_EQ(play(run, kSignin, k == total ? std::string::npos : k), "") << what;
    if (k % 2 == 0) run.settle();
    run.close_master();
    EXPECT_EQ(run.wait_exit(5000), 0) << what << ": " << run.stderr_text();
    auto file = vormica::testing::read_file_if(dir.at("vormica.callers.d/names/SAM NG"));
    if (k < total) {
      EXPECT_FALSE(file) << what;
      EXPECT_EQ(entries(dir.work), std::set<std::string>{"DOOR.DEF"}) << what;
    } else {
      ASSERT_TRUE(file) << what;
      EXPECT_NE(file->find("\nname=Sam Ng\nhash=$y$"), std::string::npos) << *file;
      EXPECT_EQ(file->find("sesame"), std::string::npos);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
