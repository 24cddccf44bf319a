// The call log's line for each way a call ends, over the fakes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "door/door.h"
#include "support/fakes.h"

namespace vormica {
namespace {

using testing::FakeWorld;

// The caller's terminal at its fields' end when nothing says more: CP437, 24 by 80.
const std::string kDefaultTerminal =
    " charset=CP437 charset_from=\"default\" rows=24 cols=80 size_from=\"default\"";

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
                        "drop=\"DORINFO1.DEF\" line=\"COM1\" minutes=1.5 ended=D status=0" +
                            kDefaultTerminal + "\n");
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
    std::string tail;  // the line's end, from "ended=" (the terminal's fields where a line opened)
  } cases[] = {
      {"menu choice D", "5\r\n60\r\n", [](FakeWorld& w) { w.script.line("\r").line("D\r"); }, 0,
       "ended=D status=0" + kDefaultTerminal},
      {"hang-up", "5\r\n60\r\n", [](FakeWorld& w) { w.script.line("\r").hangup(); }, 0,
       "ended=hang-up status=0" + kDefaultTerminal},
      {"time up", "0\r\n1\r\n", [](FakeWorld& w) { w.script.line("\r").advance(120); }, 0,
       "ended=time-up status=0" + kDefaultTerminal},
      {"inactivity", "5\r\n60\r\n", [](FakeWorld& w) { w.script.line("\r").advance(400); }, 0,
       "ended=inactivity status=0" + kDefaultTerminal},
      {"signal", "5\r\n60\r\n", [](FakeWorld& w) { w.script.line("\r").terminate(); }, 0,
       "ended=signal status=0" + kDefaultTerminal},
      {"logged failure", "5\r\n60\r\n",
       [](FakeWorld& w) {
         w.files.fail_next_append = ENOSPC;
         w.script.line("\r");
       },
       2, "ended=failure-61 status=2" + kDefaultTerminal},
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

// The caller's character set and screen with where each came from, and BBSDEV.DRP's user key;
// a local session's screen is the console's and gets no fields.
TEST(CallLog, TheCallersTerminalAndTheBoardsKey) {
  std::string drp;
  for (const char* v : {"1.0", "STDIO", "", "Ann Lee", "550e8400-e29b", "132", "50", "Y", "N", "1.3", "",
                        "utf8", "en-US", "Board", "The Board", "Jim Sysop", "30", "4", "Y"})
    drp += std::string(v) + "\r\n";
  struct Case {
    const char* name;
    const char* drop_file;    // DOOR.DEF value 3; nullptr: the standard DORINFO1.DEF on COM1
    const char* command_line;
    const char* com;          // DOOR.DEF value 4 of the standard set-up
    bool lines_and_columns;   // LINES=30 COLUMNS=100
    std::string tail;         // the line's end, from "status="
  } cases[] = {
      {"BBSDEV.DRP", "BBSDEV.DRP", "", "STDIO", true,
       "status=0 charset=UTF-8 charset_from=\"BBSDEV.DRP\" rows=50 cols=132 size_from=\"BBSDEV.DRP\" "
       "user_key=\"550e8400-e29b\""},
      {"/E= and LINES and COLUMNS", nullptr, "2 /E=us-ascii", "COM1", true,
       "status=0 charset=US-ASCII charset_from=\"the command line\" rows=30 cols=100 "
       "size_from=\"LINES and COLUMNS\""},
      {"a local session", nullptr, "2 /E=utf-8", "COM0", true, "status=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    w.standard_setup("JOHN", "SMITH", c.com);
    if (c.drop_file) {
      w.files.put("DOOR.DEF", std::string("Jane\r\nSysop\r\n") + c.drop_file + "\r\nSTDIO\r\nB\r\n5\r\n60\r\n");
      w.files.put("BBSDEV.DRP", drp);
    }
    w.command_line = c.command_line;
    if (c.lines_and_columns) w.env_lines = "30", w.env_columns = "100";
    w.script.line("\r").line("D\r");
    EXPECT_EQ(w.run(), 0);
    ASSERT_NE(log_of(w), nullptr);
    EXPECT_TRUE(log_of(w)->ends_with(" " + c.tail + "\n")) << *log_of(w);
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
