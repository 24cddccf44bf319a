// SIGHUP, SIGTERM and SIGPIPE at points throughout a full session.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/linux_waiter.h"
#include "reliability/door_run.h"

namespace {

using namespace vormica::reliability;

struct SignalCase {
  int sig;
  const char* name;
  bool ends;  // the door ends at once (status 0); SIGPIPE is ignored and the session goes on
};

const SignalCase kSignalCases[] = {
    {SIGHUP, "SIGHUP", true}, {SIGTERM, "SIGTERM", true}, {SIGPIPE, "SIGPIPE", false}};
// Each signal's points (every 5th caller byte) are dealt out to kShards tests that run side by
// side: shard i takes every kShards-th point from the i-th.
constexpr int kShards = 6;
class SignalShard : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(SignalShard, AtPointsThroughoutASession) {
  const SignalCase& c = kSignalCases[std::get<0>(GetParam())];
  const size_t shard = static_cast<size_t>(std::get<1>(GetParam()));
  const auto steps = full_session();
  const size_t total = total_bytes(steps);
  int runs = 0;
  {
    for (size_t k = 5 * shard; k < total; k += 5 * kShards) {
      SCOPED_TRACE(std::string(c.name) + " after byte " + std::to_string(k));
      TempRoot dir;
      write_file(dir.at("JONES.DAT"),
                 sample_block("Mary", "Jones") + sample_block("Mary", "Jones"));
      DoorRun run(dir, {});
      // Before any byte: once the door is at its first prompt (a signal before the door has
      // started is the kernel's to act on, not the door's).
      if (k == 0) {
        ASSERT_TRUE(run.expect(steps[0].prompt, 0));
      }
      ASSERT_EQ(play(run, steps, k), "");
      // Half the time the signal comes while the door is still answering the last byte.
      if (k % 10 == 0) run.settle();
      kill(run.pid(), c.sig);
      if (!c.ends) {
        // The rest of the session, as if nothing had come.
        size_t resume = 0, sent = 0;
        for (; resume < steps.size() && sent + steps[resume].reply.size() <= k; ++resume)
          sent += steps[resume].reply.size();
        if (resume < steps.size()) {
          run.send(steps[resume].reply.substr(k - sent));
          std::vector<Step> rest(steps.begin() + static_cast<long>(resume) + 1, steps.end());
          ASSERT_EQ(play(run, rest), "");
        }
      }
      double seconds = 0;
      EXPECT_EQ(run.wait_exit(5000, &seconds), 0) << run.stderr_text();
      EXPECT_LT(seconds, 1.0);
      termios after;
      ASSERT_EQ(tcgetattr(run.slave_fd(), &after), 0);
      EXPECT_TRUE(same_settings(run.line_settings_before(), after))
          << "line settings not given back";
      for (const std::string& e : entries(dir.work)) {
        if (e.size() > 4 && e.substr(e.size() - 4) == ".DAT") {
          EXPECT_EQ(check_blocks(read_file(dir.at(e))), "") << e;
        }
      }
      EXPECT_FALSE(exists(dir.at("ERRORS.DOR")));
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("signals: %s, %d runs\n", c.name, runs);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalShard,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(kSignalCases[std::get<0>(info.param)].name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A signal that arrives after the door looked at its flags but before it entered the wait
// must still cut the wait short.
TEST(Signals, ArrivingJustBeforeTheWaitStillWakesIt) {
  static volatile int hangup = 0, terminate = 0;
  vormica::install_signal_handlers(&hangup, &terminate);
  vormica::LinuxWaiter waiter;
  for (int sig : {SIGHUP, SIGTERM}) {
    hangup = 0;
    terminate = 0;
    raise(sig);
    auto start = Clock::now();
    waiter.wait(-1, -1, 5000);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 2.5) << "signal " << sig << " did not wake the wait";
    EXPECT_EQ(sig == SIGHUP ? hangup : terminate, 1);
  }
  // Once woken, a later wait waits again.
  auto start = Clock::now();
  waiter.wait(-1, -1, 200);
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.15);
  signal(SIGHUP, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
}

}  // namespace
