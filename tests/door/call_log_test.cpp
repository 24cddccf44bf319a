// The call log's line for each way a call ends, over the fakes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "door/door.h"
#include "support/door_process.h"
#include "support/fakes.h"

namespace vormica {
namespace {

using testing::FakeWorld;

// The caller's terminal at its fields' end when nothing says more: CP437, 24 by 80.
const std::string kDefaultTerminal =
    " charset=CP437 charset_from=\"default\" rows=24 cols=80 size_from=\"default\"";

// The address field of a call nothing says the origin of.
const std::string kNoAddress = " address=\"\"";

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
                            kDefaultTerminal + kNoAddress + "\n");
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
    EXPECT_TRUE(log.ends_with(" " + c.tail + kNoAddress + "\n")) << c.name << ": " << log;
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
    EXPECT_TRUE(log_of(w)->ends_with(" " + c.tail + kNoAddress + "\n")) << *log_of(w);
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
                        "the command line gives no node number\" address=\"\"\n");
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

// Every line of `log` is valid UTF-8 with no control character in it (C0, DEL, C1), the line
// ends aside; empty when so, else what is wrong.
std::string utf8_fault(const std::string& log) {
  for (size_t i = 0; i < log.size();) {
    unsigned char b = static_cast<unsigned char>(log[i]);
    if (b == '\n') {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7f) return "a control byte at " + std::to_string(i);
    int len = b < 0x80             ? 1
              : (b & 0xe0) == 0xc0 ? 2
              : (b & 0xf0) == 0xe0 ? 3
              : (b & 0xf8) == 0xf0 ? 4
                                   : 0;
    if (len == 0 || i + len > log.size()) return "a broken sequence at " + std::to_string(i);
    char32_t u = len == 1 ? b : b & (0x7f >> len);
    for (int k = 1; k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(log[i + k]);
      if ((c & 0xc0) != 0x80) return "a broken sequence at " + std::to_string(i);
      u = (u << 6) | (c & 0x3f);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < kLeast[len] || u > 0x10ffff || (u >= 0xd800 && u <= 0xdfff))
      return "an invalid character at " + std::to_string(i);
    if (u >= 0x80 && u <= 0x9f) return "a C1 control at " + std::to_string(i);
    i += len;
  }
  return "";
}

// A name from the drop file cannot break the line, forge a field or reach a terminal as a
// control: quotes and backslashes escaped, C0 and DEL as \xNN, and every byte from 0x80 the
// CP437 character it is to the door, in UTF-8 (0x9B, a CSI to an 8-bit terminal, is "¢").
TEST(CallLog, CallerNameIsQuotedOnOneLineInUtf8) {
  struct Case {
    std::string first, last;  // as DORINFO1.DEF gives them
    std::string logged;       // caller="..." as the line holds it
  } cases[] = {
      {"JO\"HN\\", "SMITH\x1b[2J ended=D", "\"JO\\\"HN\\\\ SMITH\\x1b[2J ended=D\""},
      {"M\x81LLER", "\x9b\x33\x31m\x7f\x01", "\"M\u00fcLLER \u00a231m\\x7f\\x01\""},
      {"STRA\xe1"
       "E",
       "\xc3\xbc\x80\x9f", "\"STRA\u00dfE \u251c\u255d\u00c7\u0192\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    FakeWorld w;
    w.standard_setup(c.first, c.last);
    w.script.line("\r").line("D\r");
    w.run();
    ASSERT_NE(log_of(w), nullptr);
    EXPECT_NE(log_of(w)->find(" caller=" + c.logged + " drop="), std::string::npos) << *log_of(w);
    EXPECT_EQ(utf8_fault(*log_of(w)), "") << testing::visible(*log_of(w));
  }
}

// The door as FakeWorld runs it, with what the front end says of the caller's origin.
int run_from(FakeWorld& w, const std::string& address) {
  w.door = std::make_unique<Door>(w.platform());
  w.door->caller.address = address;
  return run_door(*w.door);
}

// The address ends every line; at the sign-in the name typed follows it, on the calls signed
// in and on those that ended before (which go to the refused log, not the call log).
TEST(CallLog, AddressAndTheNameTriedAtTheSignin) {
  const std::string kSignin = "Jane\r\nSysop\r\nSIGNIN\r\nCOM1\r\nTest Board\r\n5\r\n60\r\n";
  struct Case {
    const char* name;
    bool signin;
    void (*script)(FakeWorld&);
    const char* log;   // the file the line goes to
    std::string tail;  // the line's end, from " ended="
  } cases[] = {
      {"a board's caller", false, [](FakeWorld& w) { w.script.line("\r").line("D\r"); },
       kCallLogName, " ended=D status=0" + kDefaultTerminal + " address=\"203.0.113.9\""},
      {"registered at the sign-in", true,
       [](FakeWorld& w) {
         w.script.line("mary o'neil\r").line("s3cret;x\r").line("s3cret;x\r").line("N\r").hangup();
       },
       kCallLogName,
       " ended=hang-up status=0" + kDefaultTerminal +
           " address=\"203.0.113.9\" tried=\"Mary O'Neil\""},
      // The last name typed is kept: Enter alone at the question again is no name.
      {"gone after a name refused", true,
       [](FakeWorld& w) { w.script.line("  jane   SYSOP\r").line("\r").line("x").hangup(); },
       kRefusedLogName,
       " ended=hang-up status=0" + kDefaultTerminal + " address=\"203.0.113.9\" tried=\"Jane Sysop\""},
      {"gone at the name's question", true, [](FakeWorld& w) { w.script.hangup(); },
       kRefusedLogName,
       " ended=hang-up status=0" + kDefaultTerminal + " address=\"203.0.113.9\" tried=\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    w.standard_setup();
    if (c.signin) w.files.put("DOOR.DEF", kSignin);
    c.script(w);
    run_from(w, "203.0.113.9");
    ASSERT_EQ(w.files.bounded.size(), 1u);
    const std::string& line = w.files.bounded.begin()->second;
    EXPECT_EQ(w.files.bounded.begin()->first, c.log);
    EXPECT_TRUE(line.ends_with(c.tail + "\n")) << line;
    EXPECT_EQ(line.find("s3cret"), std::string::npos);
  }
}

// Which ends are refusals, kept apart from the call log: every node busy and the sign-in's
// refusal always; a sign-in left before anyone signed in; never a failure of the door's own.
TEST(CallLog, RefusedCallsGoToTheRefusedLog) {
  struct Case {
    CallEnd how;
    bool signin, signed_in;
    const char* log;
  } cases[] = {
      {CallEnd::kNodesBusy, false, false, kRefusedLogName},
      {CallEnd::kSigninRefused, true, false, kRefusedLogName},
      {CallEnd::kInactivity, true, false, kRefusedLogName},
      {CallEnd::kInactivity, true, true, kCallLogName},
      {CallEnd::kHangup, false, false, kCallLogName},
      {CallEnd::kStartFailure, true, false, kCallLogName},
      {CallEnd::kFailure, true, false, kCallLogName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how) * 100 + c.signin * 10 + c.signed_in);
    FakeWorld w;
    Door d(w.platform());
    d.door_def_read = true;
    d.config.drop_file_path = c.signin ? "SIGNIN" : "DOOR.SYS";
    if (c.signed_in) d.caller.caller_name = "Ann Lee";
    d.how = c.how;
    write_call_log(d, 0);
    ASSERT_EQ(w.files.bounded.size(), 1u);
    EXPECT_EQ(w.files.bounded.begin()->first, c.log);
  }
}

// ERRORS.DOR keeps to its size: past it the file, found whatever its letter case, becomes its
// one old copy and the failure's line starts it anew.
TEST(CallLog, ErrorsDorIsKeptToItsSize) {
  FakeWorld w;
  w.standard_setup();
  const std::string old(100, 'x');
  w.files.put("errors.dor", old);
  w.files.fail_next_append = ENOSPC;
  w.script.line("\r");
  w.door = std::make_unique<Door>(w.platform());
  w.door->settings.errors_bytes = 120;
  EXPECT_EQ(run_door(*w.door), 2);
  ASSERT_NE(w.files.find("errors.dor.1"), nullptr);
  EXPECT_EQ(*w.files.find("errors.dor.1"), old);
  EXPECT_EQ(*w.files.find("errors.dor"), "Error > 61 File > Date >03-14-1992 10:00:00\r\n");
}

}  // namespace
}  // namespace vormica
