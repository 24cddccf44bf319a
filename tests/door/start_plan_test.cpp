// The start-up plan is what the run does: each set-up is planned as `vormica check` plans it
// (DOOR.DEF and the drop file read, nothing opened) and then run through the door.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "door/door.h"
#include "support/fakes.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

using testing::FakeWorld;

std::string door_def(const std::string& drop, const std::string& port) {
  return "Jane\r\nSysop\r\n" + drop + "\r\n" + port + "\r\nBoard\r\n5\r\n60\r\n";
}
std::string dorinfo(const std::string& port, const std::string& speed) {
  return "B\r\nJ\r\nS\r\n" + port + "\r\n" + speed + "\r\n0\r\nJOHN\r\nSMITH\r\nX\r\n1\r\n30\r\n60\r\n";
}
std::string door32(int comm, int handle) {
  return std::to_string(comm) + "\r\n" + std::to_string(handle) +
         "\r\n38400\r\nB\r\n1\r\nJOHN SMITH\r\nJ\r\n1\r\n30\r\n1\r\n1\r\n";
}
std::string bbsdev(const std::string& line, const std::string& fd, const std::string& charset) {
  return "1.0\r\n" + line + "\r\n" + fd + "\r\nJohn Smith\r\nkey-1\r\n132\r\n50\r\nY\r\nN\r\n1\r\n\r\n" +
         charset + "\r\nen-US\r\nBoard 1.0\r\nThe Board\r\nJim Sysop\r\n30\r\n4\r\nY\r\n";
}
std::string bbsdev_local() { return bbsdev("LOCAL", "", "UTF-8"); }
std::string door_sys(const std::string& line21) {
  std::string t;
  for (int n = 1; n <= 20; ++n)
    t += (n == 1 ? "COM1:" : n == 2 ? "2400" : n == 10 ? "JOHN SMITH" : n == 20 ? "GR" : "x") +
         std::string("\r\n");
  return t + line21 + "\r\n";
}

TEST(StartPlan, TheRunOpensTheLineItsPlanSays) {
  struct Case {
    const char* what;
    std::string value3, value4, drop, command_line;
    bool fd_open;
    LinePlan line, fallback;
    LocalWhy local;
    std::string opened;  // the line the run opened ("" none: a local session)
  } cases[] = {
      {"a modem", "DORINFO1.DEF", "COM1", dorinfo("COM1", "2400"), "1", false, LinePlan::kSerial,
       LinePlan::kLocal, LocalWhy::kNotLocal, "COM1"},
      {"/C over the drop file's speed", "DORINFO1.DEF", "COM2", dorinfo("COM2", "2400"), "1 /C",
       false, LinePlan::kSerial, LinePlan::kLocal, LocalWhy::kNotLocal, "COM2"},
      {"COM0", "DORINFO1.DEF", "COM0", dorinfo("COM1", "2400"), "1", false, LinePlan::kLocal,
       LinePlan::kLocal, LocalWhy::kCom0, ""},
      {"standard I/O", "DORINFO1.DEF", "STDIO", dorinfo("COM1", "2400"), "1", false,
       LinePlan::kStdio, LinePlan::kLocal, LocalWhy::kNotLocal, "stdio"},
      {"speed 0 under STDIO is local", "DORINFO1.DEF", "STDIO", dorinfo("COM1", "0"), "1", false,
       LinePlan::kLocal, LinePlan::kLocal, LocalWhy::kSpeedZero, ""},
      {"a board's telnet socket", "DOOR32.SYS", "COM1", door32(2, 5), "1", true,
       LinePlan::kBoardLine, LinePlan::kLocal, LocalWhy::kNotLocal, "fd:5"},
      {"a board's descriptor that is not open", "DOOR32.SYS", "COM1", door32(1, 5), "1", false,
       LinePlan::kBoardLine, LinePlan::kLocal, LocalWhy::kNotLocal, "stdio"},
      {"comm type 0, the descriptor open", "DOOR32.SYS", "COM1", door32(0, 5), "1", true,
       LinePlan::kBoardIfOpen, LinePlan::kLocal, LocalWhy::kNotLocal, "fd:5"},
      {"comm type 0, closed, STDIO", "DOOR32.SYS", "STDIO", door32(0, 5), "1", false,
       LinePlan::kBoardIfOpen, LinePlan::kStdio, LocalWhy::kNotLocal, "stdio"},
      {"comm type 0, closed", "DOOR32.SYS", "COM1", door32(0, 5), "1", false,
       LinePlan::kBoardIfOpen, LinePlan::kLocal, LocalWhy::kNotLocal, ""},
      {"BBSDEV.DRP LOCAL", "BBSDEV.DRP", "COM1", bbsdev_local(), "1", false, LinePlan::kLocal,
       LinePlan::kLocal, LocalWhy::kBoardGaveNoLine, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld w;
    w.files.put("DOOR.DEF", door_def(c.value3, c.value4));
    w.files.put(c.value3, c.drop);
    if (c.fd_open) w.lines.open_fds = {5};
    w.command_line = c.command_line;
    // Planned as the check plans it.
    Door planned(w.platform());
    init_session(planned.term);
    planned.cmd = read_command_line(c.command_line);
    read_start_up(planned);
    StartPlan p = plan_start(planned);
    EXPECT_EQ(p.line, c.line);
    if (c.line == LinePlan::kBoardIfOpen) {
      EXPECT_EQ(p.fallback, c.fallback);
    }
    EXPECT_EQ(p.local, c.local);
    // And run.
    w.run();
    EXPECT_EQ(w.lines.last_port, c.opened);
    EXPECT_EQ(w.door->term.local_mode, c.opened.empty());
    EXPECT_EQ(p.line == LinePlan::kLocal, c.opened.empty() && c.line != LinePlan::kBoardIfOpen);
  }
}

// The character set and the screen as planned before the line opens are those the run gives
// the caller (no line here has a window of its own).
TEST(StartPlan, TheRunTakesTheTerminalItsPlanSays) {
  struct Case {
    const char* what;
    std::string value3, drop, command_line, lines, columns;
    Charset charset;
    Origin charset_from;
    bool command_word_unknown;
    int rows, cols;
    Origin size_from;
  } cases[] = {
      {"/E= and LINES", "DORINFO1.DEF", dorinfo("COM1", "2400"), "1 /E=utf-8", "40", "",
       Charset::kUtf8, Origin::kCommandLine, false, 40, 80, Origin::kLinesAndColumns},
      {"a word the door does not speak", "DORINFO1.DEF", dorinfo("COM1", "2400"), "1 /E=klingon",
       "", "", Charset::kCp437, Origin::kDefault, true, 24, 80, Origin::kDefault},
      {"BBSDEV.DRP over /E= and LINES", "BBSDEV.DRP", bbsdev("socket", "5", "UTF-8"),
       "1 /E=us-ascii", "30", "90", Charset::kUtf8, Origin::kBbsdevDrp, false, 50, 132,
       Origin::kBbsdevDrp},
      {"DOOR.SYS's screen length", "DOOR.SYS", door_sys("50"), "1", "", "", Charset::kCp437,
       Origin::kDefault, false, 50, 80, Origin::kDoorSys},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld w;
    w.files.put("DOOR.DEF", door_def(c.value3, "COM1"));
    w.files.put(c.value3, c.drop);
    w.lines.open_fds = {5};
    w.command_line = c.command_line;
    w.env_lines = c.lines;
    w.env_columns = c.columns;
    Door planned(w.platform());
    init_session(planned.term);
    planned.cmd = read_command_line(c.command_line);
    read_start_up(planned);
    TerminalPlan p = plan_terminal(planned, {});
    EXPECT_EQ(p.charset, c.charset);
    EXPECT_EQ(p.charset_from, c.charset_from);
    EXPECT_EQ(p.command_word_unknown, c.command_word_unknown);
    EXPECT_EQ(p.rows, c.rows);
    EXPECT_EQ(p.cols, c.cols);
    EXPECT_EQ(p.size_from, c.size_from);
    w.run();
    const Terminal& t = w.door->term;
    EXPECT_FALSE(t.local_mode);
    EXPECT_EQ(t.charset, p.charset);
    EXPECT_EQ(t.charset_source, p.charset_from);
    EXPECT_EQ(t.rows, p.rows);
    EXPECT_EQ(t.cols, p.cols);
    EXPECT_EQ(t.size_source, p.size_from);
  }
}

}  // namespace
}  // namespace vormica
