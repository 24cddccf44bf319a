// The caller hangs up at every point of a full session: the door over a pseudo-terminal
// line, the line's other end closed after the k-th byte the caller sent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reliability/door_run.h"

namespace {

using namespace vormica::reliability;

// The files a session may leave in its working directory.
const std::set<std::string> kAllowed = {"DOOR.DEF", "DORINFO1.DEF", "JONES.DAT", "SMITH.DAT"};

struct Outcome {
  int status = -1;
  double seconds = 0;
  std::string missing_prompt;
};

// One session cut after `limit` caller bytes (npos: the whole session, ended by D).
Outcome run_session(const TempRoot& dir, size_t limit, bool* settings_restored) {
  write_file(dir.at("JONES.DAT"), sample_block("Mary", "Jones") + sample_block("Mary", "Jones"));
  DoorRun run(dir, {});
  Outcome o;
  o.missing_prompt = play(run, full_session(), limit);
  if (limit == std::string::npos) {
    o.status = run.wait_exit(5000, &o.seconds);
    termios after;
    *settings_restored =
        tcgetattr(run.slave_fd(), &after) == 0 && same_settings(run.line_settings_before(), after);
  } else {
    // At even cuts the door has finished answering the last byte; at odd ones the line goes
    // while it may still be writing.
    if (limit % 2 == 0) run.settle();
    run.close_master();
    o.status = run.wait_exit(5000, &o.seconds);
    termios after;
    // After the hang-up the line's settings can be read only while the kernel allows it.
    *settings_restored =
        tcgetattr(run.slave_fd(), &after) != 0 || same_settings(run.line_settings_before(), after);
  }
  if (o.status != 0) ADD_FAILURE() << "door log: " << run.stderr_text();
  return o;
}

void check_files(const TempRoot& dir, const std::string& what) {
  for (const std::string& e : entries(dir.work)) {
    EXPECT_TRUE(kAllowed.count(e)) << what << ": unexpected file " << e;
    if (e.size() > 4 && e.substr(e.size() - 4) == ".DAT") {
      EXPECT_EQ(check_blocks(read_file(dir.at(e))), "") << what << ": " << e;
    }
  }
  std::set<std::string> outside = entries(dir.root);
  for (const std::string& e : outside)
    EXPECT_TRUE(e == "work" || e.rfind("door-", 0) == 0) << what << ": file outside: " << e;
}

TEST(HangUp, FullSessionRunsToTheEnd) {
  TempRoot dir;
  bool restored = false;
  Outcome o = run_session(dir, std::string::npos, &restored);
  EXPECT_EQ(o.missing_prompt, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(restored) << "the line's settings were not given back";
  check_files(dir, "full session");
  // C deleted the first block; the second A saved one.
  EXPECT_EQ(read_file(dir.at("SMITH.DAT")), sample_block("John", "Smith"));
}

// Every `stride`-th cut point (VORMICA_HANGUP_STRIDE, default 1: every byte), dealt out to
// kShards tests so that they run side by side: shard i takes every kShards-th cut from i.
constexpr int kShards = 16;
class HangUpShard : public ::testing::TestWithParam<int> {};

TEST_P(HangUpShard, AfterEveryKthByte) {
  size_t stride = 1;
  if (const char* e = std::getenv("VORMICA_HANGUP_STRIDE")) stride = std::max(1, std::atoi(e));
  size_t total = total_bytes(full_session());
  int runs = 0;
  double slowest = 0;
  for (size_t k = static_cast<size_t>(GetParam()) * stride; k < total; k += stride * kShards) {
    TempRoot dir;
    bool restored = false;
    Outcome o = run_session(dir, k, &restored);
    std::string what = "cut after byte " + std::to_string(k);
    EXPECT_EQ(o.missing_prompt, "") << what;
    EXPECT_EQ(o.status, 0) << what;
    EXPECT_LT(o.seconds, 1.0) << what;
    EXPECT_TRUE(restored) << what;
    check_files(dir, what);
    slowest = std::max(slowest, o.seconds);
    ++runs;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf(
      "hang-ups: %d runs over %zu caller bytes (stride %zu, shard %d of %d), slowest end %.3f s\n",
      runs, total, stride, GetParam(), kShards, slowest);
}

INSTANTIATE_TEST_SUITE_P(HangUp, HangUpShard, ::testing::Range(0, kShards));

}  // namespace
