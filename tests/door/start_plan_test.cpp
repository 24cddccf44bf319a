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
std::string bbsdev_local() {
  return "1.0\r\nLOCAL\r\n\r\nJohn Smith\r\nkey-1\r\n80\r\n24\r\nY\r\nN\r\n1\r\n\r\nUTF-8\r\n"
         "en-US\r\nBoard 1.0\r\nThe Board\r\nJim Sysop\r\n30\r\n4\r\nY\r\n";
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
    if (c.line == LinePlan::kBoardIfOpen) EXPECT_EQ(p.fallback, c.fallback);
    EXPECT_EQ(p.local, c.local);
    // And run.
    w.run();
    EXPECT_EQ(w.lines.last_port, c.opened);
    EXPECT_EQ(w.door->term.local_mode, c.opened.empty());
    EXPECT_EQ(p.line == LinePlan::kLocal, c.opened.empty() && c.line != LinePlan::kBoardIfOpen);
  }
}

}  // namespace
}  // namespace vormica
