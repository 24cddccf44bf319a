// The call log's line for each way a call ends, over the fakes.
#include <gtest/gtest.h>

#include <cerrno>

#include "door/door.h"
#include "support/fakes.h"

namespace vormica {
namespace {

using testing::FakeWorld;

const std::string* log_of(FakeWorld& w) {
  auto it = w.files.bounded.find(kCallLogName);
  return it == w.files.bounded.end() ? nullptr : &it->second;
}

TEST(CallLog, TheWholeLineOfACall) {
  FakeWorld w;
  w.standard_setup();
  w.clock.t.utc_offset_minutes = -150;  // a zone west of UTC, with a half hour
  w.command_line = "3";
  w.script.line("\r").advance(90).line("D\r");
  EXPECT_EQ(w.run(), 0);
  ASSERT_NE(log_of(w), nullptr);
  EXPECT_EQ(*log_of(w), "1992-03-14T10:00:00-02:30 node=3 caller=\"JOHN SMITH\" "
                        "drop=\"DORINFO1.DEF\" line=\"COM1\" minutes=1.5 ended=D status=0\n");
  EXPECT_EQ(w.door->call_log_line + "\n", *log_of(w));
}

// How each call ended, as its line says it, with the exit status.
TEST(CallLog, EachWayACallEnds) {
  const std::string def = "Jane\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nB\r\n";
  struct Case {
    const char* name;
    std::string limits;  // DOOR.DEF values 6 and 7
    void (*script)(FakeWorld&);
    int status;
    std::string tail;  // the line's end, from "ended="
  } cases[] = {
      {"menu choice D", "5\r\n60\r\n", [](FakeWorld& w) { w.script.line("\r").line("D\r"); }, 0,
       "ended=D status=0"},
      {"hang-up", "5\r\n60\r\n", [](FakeWorld& w) { w.script.line("\r").hangup(); }, 0,
       "ended=hang-up status=0"},
      {"time up", "0\r\n1\r\n", [](FakeWorld& w) { w.script.line("\r").advance(120); }, 0,
       "ended=time-up status=0"},
      {"inactivity", "5\r\n60\r\n", [](FakeWorld& w) { w.script.line("\r").advance(400); }, 0,
       "ended=inactivity status=0"},
      {"signal", "5\r\n60\r\n", [](FakeWorld& w) { w.script.line("\r").terminate(); }, 0,
       "ended=signal status=0"},
      {"logged failure", "5\r\n60\r\n",
       [](FakeWorld& w) {
         w.files.fail_next_append = ENOSPC;
         w.script.line("\r");
       },
       2, "ended=failure-61 status=2"},
      {"drop file missing", "5\r\n60\r\n", [](FakeWorld& w) { w.files.files.erase("DORINFO1.DEF"); },
       1, "ended=start-failure status=1 why=\"ERRROR WITH DORINFOx.DEF FILE DORINFO1.DEF: The drop file "
          "is not there\""},
      {"line cannot be opened", "5\r\n60\r\n", [](FakeWorld& w) { w.lines.fail_with = kDeviceUnavailable; },
       1, "ended=start-failure status=1 why=\"ERRROR WITH RBBS's MESSAGE FILE DORINFO1.DEF: The "
          "caller's line could not be opened\""},
  };
  for (const Case& c : cases) {
    FakeWorld w;
    w.standard_setup();
    w.files.put("DOOR.DEF", def + c.limits);
    w.display.is_headless = true;
    c.script(w);
    EXPECT_EQ(w.run(), c.status) << c.name;
    ASSERT_NE(log_of(w), nullptr) << c.name;
    const std::string& log = *log_of(w);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name;
    EXPECT_TRUE(log.ends_with(" " + c.tail + "\n")) << c.name << ": " << log;
  }
}

// A start-up failure's line names what was known: no caller, no line yet.
TEST(CallLog, StartFailureBeforeTheCallerIsKnown) {
  FakeWorld w;
  w.files.put("DOOR.DEF", "Jane\r\nSysop\r\nnode{node}/DOOR32.SYS\r\nSTDIO\r\nB\r\n5\r\n60\r\n");
  w.display.is_headless = true;
  EXPECT_EQ(w.run(), 1);
  ASSERT_NE(log_of(w), nullptr);
  EXPECT_EQ(*log_of(w), "1992-03-14T10:00:00+00:00 node=1 caller=\"\" drop=\"node{node}/DOOR32.SYS\" "
                        "line=\"\" minutes=0.0 ended=start-failure status=1 why=\"ERROR WITH "
                        "DOOR32.SYS FILE node{node}/DOOR32.SYS: DOOR.DEF value 3 holds {node}, but "
                        "the command line gives no node number\"\n");
}

// No DOOR.DEF: not a door's directory, and no log is made there. A directory the door cannot
// write loses the line and changes nothing else.
TEST(CallLog, NoDoorDefOrAReadOnlyDirectory) {
  FakeWorld none;
  none.display.is_headless = true;
  EXPECT_EQ(none.run(), 1);
  EXPECT_TRUE(none.files.bounded.empty());

  FakeWorld ro;
  ro.standard_setup();
  ro.files.refuse_bounded = true;
  ro.script.line("\r").line("D\r");
  EXPECT_EQ(ro.run(), 0);
  EXPECT_TRUE(ro.files.bounded.empty());
  EXPECT_FALSE(ro.door->call_log_line.empty());
}

// A name from the drop file cannot break the line or forge a field.
TEST(CallLog, CallerNameIsQuotedOnOneLine) {
  FakeWorld w;
  w.standard_setup("JO\"HN\\", "SMITH\x1b[2J ended=D");
  w.script.line("\r").line("D\r");
  EXPECT_EQ(w.run(), 0);
  ASSERT_NE(log_of(w), nullptr);
  EXPECT_NE(log_of(w)->find(" caller=\"JO\\\"HN\\\\ SMITH?[2J ended=D\" "), std::string::npos)
      << *log_of(w);
}

}  // namespace
}  // namespace vormica
