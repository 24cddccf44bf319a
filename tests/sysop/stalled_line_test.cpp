// A caller's line that stops taking output, or takes it slowly: the door's writes still hear
// the terminate signal, a hang-up, the inactivity limit and the allowance; and the limits run
// on elapsed time whatever the time of day does.
#include <gtest/gtest.h>

#include "support/sysop_door.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

using testing::SysopDoor;

// The door's end (its status) and the elapsed seconds at which it came, or -1 when it went on.
struct Ended {
  int status = -1;
  double at = -1;
};

template <typename F>
Ended run_until_end(SysopDoor& od, F&& fn) {
  double start = od.w.clock.mono;
  try {
    fn();
  } catch (const DoorEnd& e) {
    return {e.status, od.w.clock.mono - start};
  }
  return {};
}

TEST(StalledLine, WritesEndOnSignalHangUpAndLimits) {
  struct Case {
    const char* name;
    size_t takes;            // bytes the line takes per write
    std::optional<float> inactivity;  // DOOR.DEF's inactivity minutes
    float allowance;         // seconds; 0: not enforced
    bool terminate_at_30, hangup_at_30;
    double due;              // elapsed seconds by which the door has ended
  } cases[] = {
      {"terminate signal", 0, 10, 0, true, false, 30},
      {"hang-up", 0, 10, 0, false, true, 30},
      {"inactivity limit", 0, 2, 0, false, false, 120},
      {"no inactivity limit: five minutes", 0, std::nullopt, 0, false, false, 300},
      {"allowance", 0, 10, 60, false, false, 60},
      {"allowance, a line taking a byte a second", 1, 10, 60, false, false, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysopDoor od(false);
    od.d->config.inactivity_minutes = c.inactivity;
    od.controls.restart_idle();
    if (c.allowance > 0) {
      od.d->sysop.allowance_enforced = true;
      od.d->sysop.time_warning_given = true;
      od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + c.allowance;
    }
    if (c.terminate_at_30) od.w.script.advance(30).terminate();
    if (c.hangup_at_30) od.w.script.advance(30).hangup();
    od.line->takes = c.takes;
    Ended e = run_until_end(od, [&] { show_line(od.d->term, std::string(5000, 'x')); });
    EXPECT_EQ(e.status, 0);
    // The fake waiter lets a whole second pass per wait, also for the closing message's
    // short waits.
    EXPECT_GE(e.at, c.due - 1);
    EXPECT_LE(e.at, c.due + 3);
  }
}

TEST(StalledLine, ClosingMessageIsOfferedNotWaitedFor) {
  SysopDoor od(false);
  od.d->sysop.allowance_enforced = true;
  od.d->sysop.time_warning_given = true;
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 30;
  od.line->takes = 0;
  Ended e = run_until_end(od, [&] { show_line(od.d->term, "a page the caller never reads"); });
  EXPECT_EQ(e.status, 0);
  EXPECT_LE(e.at, 33);  // the closing message, which the line did not take, was not waited for
  EXPECT_EQ(od.take_sent(), "");
}

TEST(StalledLine, SlowLineGetsEverythingInOrder) {
  SysopDoor od(false);
  od.line->takes = 7;
  show_line(od.d->term, "Data Profile for Mary Jones, a line of text");
  EXPECT_EQ(od.take_sent(), "Data Profile for Mary Jones, a line of text\r\n");
}

// Input that never stops (no line end, more always waiting) does not hide the allowance.
TEST(Flood, AllowanceIsHeardWhileInputKeepsComing) {
  SysopDoor od(false);
  od.line->chunk = 4096;
  od.d->sysop.allowance_enforced = true;
  od.d->sysop.time_warning_given = true;
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 60;
  od.w.script.line(std::string(100000, 'x')).advance(61);
  for (int i = 0; i < 20; ++i) od.w.script.line(std::string(100000, 'y'));
  Ended e = run_until_end(od, [&] { read_reply(od.d->term); });
  EXPECT_EQ(e.status, 0);
  EXPECT_NE(od.take_sent().find("Your time in this door is up."), std::string::npos);
  EXPECT_GT(od.w.script.steps.size(), 15u);  // it ended with the flood still coming
}

// The allowance and the inactivity limit count elapsed time: a clock stepped back an hour (or
// summer time ending) does not lengthen them, a step forward does not cut them short.
TEST(SessionTime, ClockStepsMoveNoLimit) {
  struct Case {
    const char* name;
    int step;
  } cases[] = {{"stepped back an hour", -3600}, {"stepped forward an hour", 3600}, {"no step", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysopDoor od(false);
    od.d->sysop.allowance_minutes = 1;
    start_allowance(od.d->sysop, od.d->clock, od.d->config);
    od.d->sysop.allowance_enforced = true;
    od.w.script.advance(10).step_wall(c.step).advance(20).line("a\r");
    EXPECT_EQ(read_reply(od.d->term), "a");
    od.w.script.advance(30);
    Ended e = run_until_end(od, [&] { read_reply(od.d->term); });
    EXPECT_EQ(e.status, 0);
    EXPECT_NE(od.take_sent().find("Your time in this door is up."), std::string::npos);
    EXPECT_LE(e.at, 31);  // the minute ends 60 s after the start, 30 s after the answer
    EXPECT_GE(e.at, 29);
  }
}

TEST(SessionTime, F8AndChatCountElapsedTime) {
  SysopDoor od(false);
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 600;
  // An hour back on the wall clock, a minute of real time: nine minutes are left.
  od.w.script.step_wall(-3600).advance(60).key(Key{Key::kF8, 0}).keys("\r").line("z\r");
  read_reply(od.d->term);
  bool shown = false;
  for (int r = 1; r <= 25; ++r)
    shown |= od.d->term.screen.row_text(r).find("Minutes till user forced off? [ 9 ]") != std::string::npos;
  EXPECT_TRUE(shown);
  // A chat across a step keeps the seconds left.
  od.w.script.key(Key{Key::kF10, 0}).step_wall(7200).advance(100).keys("\x1b").line("ok\r");
  read_reply(od.d->term);
  EXPECT_EQ(od.d->sysop.logoff_at - od.d->clock.seconds_since_midnight(), 540);
}

}  // namespace
}  // namespace vormica
