// BBSDEV.DRP read as the runner reads it, and the choice of the caller's character set and
// screen size from everything the door is told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "door/door.h"
#include "dropfiles/dropfiles.h"
#include "support/fakes.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

using testing::FakeWorld;
using testing::ReadyDoor;
using testing::color_mode;

// A BBSDEV.DRP as a board writes it (CR LF, UTF-8), with lines replaced by `edits`.
std::string bbsdev(const std::map<int, std::string>& edits = {}, size_t lines = 19) {
  std::string v[] = {"1.0", "socket", "5", "J\xc3\xbcrgen M\xc3\xbcller",
                     "550e8400-e29b-41d4-a716-446655440000", "132", "50", "Y", "N", "1.332",
                     "2027-01-15T08:30:00Z", "UTF-8", "en-US", "Some Board 1.0", "The Board",
                     "Jim Sysop", "30", "4", "Y"};
  std::string t;
  for (size_t n = 1; n <= lines; ++n) {
    auto it = edits.find(static_cast<int>(n));
    t += (it == edits.end() ? v[n - 1] : it->second) + "\r\n";
  }
  return t;
}

std::unique_ptr<Door> door_reading(FakeWorld& w, const std::string& bytes,
                                   const std::string& name = "bbsdev.drp") {
  w.files.put("/bbs/node4/BBSDEV.DRP", bytes);
  auto d = std::make_unique<Door>(w.platform());
  init_session(d->term);
  d->config.drop_file_path = "/bbs/node4/" + name;
  d->cmd.node_id = " 1";
  return d;
}

TEST(BbsdevDrp, Fields) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string name;  // CP437
    float comm_type;
    int handle;
    float graphics, snoop, minutes;
    int rows, cols;
    std::string charset, node;
  } cases[] = {
      {"a socket, every line", bbsdev(), "J\x81rgen M\x81ller", 2, 5, 2, -1, 30, 50, 132, "UTF-8", " 4"},
      {"standard I/O, LF ends, no time limit, plain text, operator display off",
       [] {
         std::string s = bbsdev({{2, "stdio"}, {3, ""}, {8, "N"}, {11, ""}, {12, "IBM437"}, {19, "N"}});
         for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
         return s;
       }(),
       "J\x81rgen M\x81ller", 1, -1, 1, 0, -1, 50, 132, "IBM437", " 4"},
      {"local, RIP is color, a passed logoff leaves no minutes, 12 lines only",
       bbsdev({{2, "LOCAL"}, {3, ""}, {8, "N"}, {9, "Y"}, {11, "2027-01-15T07:00:00Z"}}, 12),
       "J\x81rgen M\x81ller", 0, -1, 2, -1, 0, 50, 132, "UTF-8", " 1"},
      {"a serial descriptor, a byte-order mark, a name with no CP437 letters dropped",
       "\xEF\xBB\xBF" + bbsdev({{2, "serial"}, {3, "7"}, {4, "Ann \xe6\x9d\x8e Lee"}, {18, "x"}}),
       "Ann  Lee", 1, 7, 2, -1, 30, 50, 132, "UTF-8", " 1"},
      {"a later minor version, sizes that are no numbers",
       bbsdev({{1, "1.7"}, {6, "wide"}, {7, "-1"}}) + "a later line\r\n",
       "J\x81rgen M\x81ller", 2, 5, 2, -1, 30, 0, 0, "UTF-8", " 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld w;
    auto d = door_reading(w, c.bytes);
    read_drop_file(*d);
    EXPECT_EQ(d->read_step, ReadStep::kBbsdevDrp);
    EXPECT_EQ(d->caller.caller_name, c.name);
    EXPECT_EQ(d->caller.comm_type, c.comm_type);
    EXPECT_EQ(d->caller.line_handle, c.handle);
    EXPECT_EQ(d->caller.graphics_mode, color_mode(c.graphics));
    EXPECT_EQ(d->term.snoop, c.snoop);
    EXPECT_EQ(d->caller.board_minutes_left.value_or(-1), c.minutes);
    EXPECT_EQ(d->caller.screen_rows, c.rows);
    EXPECT_EQ(d->caller.screen_cols, c.cols);
    EXPECT_EQ(d->caller.charset_word, c.charset);
    EXPECT_EQ(d->caller.user_key, "550e8400-e29b-41d4-a716-446655440000");
    EXPECT_EQ(d->cmd.node_id, c.node);
  }
}

TEST(BbsdevDrp, ChosenByNameInAnyCase) {
  for (const char* n : {"BBSDEV.DRP", "bbsdev.drp", "/x/BbsDev.Drp"})
    EXPECT_EQ(choose_reader(n), Reader::kBbsdevDrp) << n;
  EXPECT_EQ(choose_reader("BBSDEV.DRP.OLD"), Reader::kRbbs);
}

TEST(BbsdevDrp, BadLinesStopTheDoorSayingWhich) {
  struct Case {
    const char* what;
    std::string bytes;
    int code;
    std::string plain;  // the start of the second line of the message
  } cases[] = {
      {"too short", bbsdev({}, 11), kInputPastEnd, ""},
      {"a later major version", bbsdev({{1, "2.0"}}), kIllegalFunctionCall, "BBSDEV.DRP line 1 "},
      {"no version", bbsdev({{1, "x"}}), kIllegalFunctionCall, "BBSDEV.DRP line 1 "},
      {"version 10", bbsdev({{1, "10.0"}}), kIllegalFunctionCall, "BBSDEV.DRP line 1 "},
      {"an unknown line", bbsdev({{2, "websocket"}}), kIllegalFunctionCall, "BBSDEV.DRP line 2 names"},
      {"a line the door cannot use", bbsdev({{2, "fossil"}, {3, "0"}}), kIllegalFunctionCall,
       "BBSDEV.DRP line 2 asks for a fossil line"},
      {"a socket without its descriptor", bbsdev({{3, ""}}), kIllegalFunctionCall, "BBSDEV.DRP line 3 "},
      {"a serial line named by no number", bbsdev({{2, "serial"}, {3, "COM1"}}), kIllegalFunctionCall,
       "BBSDEV.DRP line 3 "},
      {"a time with an offset", bbsdev({{11, "2027-01-15T09:30:00+01:00"}}), kIllegalFunctionCall,
       "BBSDEV.DRP line 11 "},
      {"a time without a T", bbsdev({{11, "2027-01-15 08:30:00Z"}}), kIllegalFunctionCall,
       "BBSDEV.DRP line 11 "},
      {"month 13", bbsdev({{11, "2027-13-15T08:30:00Z"}}), kIllegalFunctionCall, "BBSDEV.DRP line 11 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld w;
    auto d = door_reading(w, c.bytes);
    try {
      read_drop_file(*d);
      ADD_FAILURE() << "read without a failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, c.code);
      EXPECT_TRUE(f.plain.starts_with(c.plain)) << f.plain;
    }
    EXPECT_EQ(d->read_step, ReadStep::kBbsdevDrp);
  }
}

// The character set: BBSDEV.DRP's, else the command line's, else CP437; never the locale's.
TEST(ChosenCharset, InOrder) {
  struct Case {
    const char* drop_word;
    const char* command_line;
    Charset cs;
    const char* source;
    size_t messages;
  } cases[] = {
      {"", "", Charset::kCp437, "default", 0},
      {"", "3 /E=utf-8", Charset::kUtf8, "the command line", 0},
      {"", "3 /e=US-ASCII /C", Charset::kAscii, "the command line", 0},
      {"", "/E=cp437", Charset::kCp437, "the command line", 0},
      {"UTF-8", "/E=cp437", Charset::kUtf8, "BBSDEV.DRP", 0},
      {"IBM437", "/E=utf8", Charset::kCp437, "BBSDEV.DRP", 0},
      {"ISO-8859-1", "/E=utf8", Charset::kUtf8, "the command line", 1},
      {"", "/E=klingon", Charset::kCp437, "default", 1},
  };
  ::setenv("LANG", "C.UTF-8", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    ReadyDoor od(false);
    od.d->cmd = read_command_line(c.command_line);
    od.d->caller.charset_word = c.drop_word;
    size_t before = od.w.display.messages.size();
    choose_charset(*od.d);
    EXPECT_EQ(od.d->term.charset, c.cs);
    EXPECT_STREQ(origin_text(od.d->term.charset_source), c.source);
    EXPECT_EQ(od.w.display.messages.size() - before, c.messages);
  }
  ::unsetenv("LANG");
  // /E= is taken out before the other switches are looked for.
  CommandLine cmd = read_command_line("7 /E=/C=300");
  EXPECT_EQ(cmd.charset_word, "/C=300");
  EXPECT_EQ(cmd.speed_override, 0);
  EXPECT_EQ(cmd.node_id, " 7");
}

TEST(ChosenScreenSize, InOrder) {
  struct Case {
    const char* what;
    int drop_rows, drop_cols;
    Origin drop_from;
    Line::Window window;
    const char *lines, *columns;
    int rows, cols;
    const char* source;
  } cases[] = {
      {"nothing known", 0, 0, Origin::kNone, {}, nullptr, nullptr, 24, 80, "default"},
      {"BBSDEV.DRP first", 50, 132, Origin::kBbsdevDrp, {30, 100, Origin::kTelnetNaws}, "40", "90", 50, 132,
       "BBSDEV.DRP"},
      {"the line's window next", 0, 0, Origin::kNone, {30, 100, Origin::kTelnetNaws}, "40", "90", 30, 100,
       "telnet NAWS"},
      {"BBSDEV.DRP out of range", 999, 999, Origin::kBbsdevDrp, {30, 100, Origin::kTerminalWindow},
       nullptr, nullptr, 30, 100, "the terminal's window size"},
      {"LINES and COLUMNS", 0, 0, Origin::kNone, {}, "40", "90", 40, 90, "LINES and COLUMNS"},
      {"LINES alone", 0, 0, Origin::kNone, {}, "40", nullptr, 40, 80, "LINES and COLUMNS"},
      {"a window of 1x1 passed over", 0, 0, Origin::kNone, {1, 1, Origin::kTerminalWindow}, "40", "90",
       40, 90, "LINES and COLUMNS"},
      {"LINES out of range, then DOOR.SYS", 25, 0, Origin::kDoorSys, {}, "5", nullptr, 25, 80, "DOOR.SYS"},
      {"DOOR.SYS out of range", 999, 0, Origin::kDoorSys, {}, "x", "y", 24, 80, "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadyDoor od(false);
    od.d->caller.screen_rows = c.drop_rows;
    od.d->caller.screen_cols = c.drop_cols;
    od.d->caller.screen_from = c.drop_from;
    od.line->win = c.window;
    od.d->p.env_lines = c.lines ? c.lines : "";
    od.d->p.env_columns = c.columns ? c.columns : "";
    choose_screen_size(*od.d);
    EXPECT_EQ(od.d->term.rows, c.rows);
    EXPECT_EQ(od.d->term.cols, c.cols);
    EXPECT_STREQ(origin_text(od.d->term.size_source), c.source);
    EXPECT_EQ(od.d->term.page_lines, c.rows - 1);
  }
}

}  // namespace
}  // namespace vormica

namespace vormica {
namespace {

// A whole call: a UTF-8 caller named in BBSDEV.DRP looks up a profile by typing its name in
// UTF-8; the profile file stays in CP437, and a CP437 caller is sent its bytes as they are.
TEST(CharsetSession, Utf8CallerFindsAndReadsACp437Profile) {
  const std::string profile = "Data Profile for J\x81rgen M\x81ller\r\n";
  struct Case {
    const char* charset;
    std::string typed, greeting, listed;
  } cases[] = {
      {"UTF-8", "m\xc3\xbcller", "J\xc3\xbcrgen", "Data Profile for J\xc3\xbcrgen M\xc3\xbcller"},
      {"IBM437", "m\x81ller", "J\x81rgen", "Data Profile for J\x81rgen M\x81ller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    FakeWorld w;
    w.files.put("DOOR.DEF", "Jane\r\nSysop\r\nBBSDEV.DRP\r\nSTDIO\r\nBoard\r\n5\r\n60\r\n");
    w.files.put("BBSDEV.DRP", bbsdev({{2, "stdio"}, {3, ""}, {11, ""}, {12, c.charset}}));
    w.files.put("M\x81LLER.DAT", profile);
    w.script.line("\r").line("B\r").line(c.typed + "\r").line("\r").line("\r").line("D\r");
    w.run();
    std::string sent = w.sent();
    EXPECT_NE(sent.find(c.greeting), std::string::npos);
    EXPECT_NE(sent.find(c.typed + "\x1b[37;40m\r"), std::string::npos) << "the echo";
    EXPECT_NE(sent.find(c.listed + "\r"), std::string::npos);
    EXPECT_EQ(*w.files.find("M\x81LLER.DAT"), profile);
    EXPECT_EQ(w.door->term.charset_source, Origin::kBbsdevDrp);
  }
}

}  // namespace
}  // namespace vormica

namespace vormica {
namespace {

// DOOR.SYS line 21, the screen length, where the file has one.
TEST(DoorSysScreenLength, Line21) {
  struct Case {
    const char* line21;  // nullptr: a file of 20 lines
    int rows;
  } cases[] = {{"50", 50}, {" 23 ", 23}, {"x", 0}, {"", 0}, {"0", 0}, {"99999", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    std::string t;
    for (int n = 1; n <= 20; ++n) t += std::string(n == 10 ? "JOHN SMITH" : n == 2 ? "38400" : "x") + "\r\n";
    if (c.line21) t += std::string(c.line21) + "\r\n";
    FakeWorld w;
    w.files.put("DOOR.SYS", t);
    auto d = std::make_unique<Door>(w.platform());
    init_session(d->term);
    d->config.drop_file_path = "DOOR.SYS";
    read_drop_file(*d);
    EXPECT_EQ(d->caller.screen_rows, c.rows) << (c.line21 ? c.line21 : "none");
    EXPECT_EQ(d->caller.screen_from, c.rows ? Origin::kDoorSys : Origin::kNone) << (c.line21 ? c.line21 : "none");
  }
}

}  // namespace
}  // namespace vormica
