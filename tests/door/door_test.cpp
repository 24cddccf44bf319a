// Start-up, the command line, DOOR.DEF, session opening and the error trap, over the fakes.
#include <gtest/gtest.h>

#include "door/door.h"
#include "support/fakes.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

using testing::FakeWorld;

TEST(CommandLine, Fields) {
  struct C {
    std::string line, node_id;
    float node_number, node_given, pcb14, speed;
  } cases[] = {
      {"", " 1", 2, 0, 0, 0},
      {"3", " 3", 4, -1, 0, 0},
      {"0", " 1", 2, 0, 0, 0},
      {"1", " 1", 2, -1, 0, 0},
      {"  /p=14 /c", " 1", 2, 0, -1, 19200},
      {"2 /C=9600", " 2", 3, -1, 0, 9600},
      {"/C=115200", " 1", 2, 0, 0, 11520},
      {"/C=", " 1", 2, 0, 0, 19200},
      {"/C=FAST", " 1", 2, 0, 0, 0},
  };
  for (auto& c : cases) {
    CommandLine cmd = read_command_line(c.line);
    EXPECT_EQ(cmd.node_id, c.node_id) << c.line;
    EXPECT_EQ(cmd.node_number, c.node_number) << c.line;
    EXPECT_EQ(cmd.node_given, c.node_given) << c.line;
    EXPECT_EQ(cmd.pcboard14_layout, c.pcb14) << c.line;
    EXPECT_EQ(cmd.speed_override, c.speed) << c.line;
  }
}

TEST(ColorMap, BitsZeroAndTwoExchanged) {
  FakeWorld w;
  Door d(w.platform());
  init_session(d.term);
  const float expect[32] = {0,  4,  2,  6,  1,  5,  3,  7,  8,  12, 10, 14, 9,  13, 11, 15,
                            16, 20, 18, 22, 17, 21, 19, 23, 24, 28, 26, 30, 25, 29, 27, 31};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(d.term.color_map[i], expect[i]) << i;
}

TEST(DoorDef, ValuesCommasQuotesAndShortFiles) {
  FakeWorld w;
  w.files.put("door.def", "  Jane\nDoe\n\"C:\\BBS\\DORINFO1.DEF\"\nCOM1 \nBoard, Inc\n7\n");
  DoorConfig config = read_door_config(w.files);
  EXPECT_EQ(config.sysop_first_name, "Jane");
  EXPECT_EQ(config.drop_file_path, "C:\\BBS\\DORINFO1.DEF");
  EXPECT_EQ(config.com_port, "COM1");
  EXPECT_EQ(config.inactivity_minutes, "Inc");
  EXPECT_EQ(config.max_door_minutes, 7);  // the comma shifted the values

  FakeWorld six;
  six.files.put("DOOR.DEF", "a\nb\nc\nd\ne\nf\n");
  try {
    read_door_config(six.files);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_NE(f.code, kFileNotFound);
  }
}

TEST(Names, Capitalise) {
  struct C {
    std::string in, out;
  } cases[] = {{"JOHN", "John"}, {"o'neil", "O'Neil"}, {"SMITH-JONES", "Smith-Jones"},
               {"MCDONALD", "Mcdonald"}, {"\x82" "ABC", "\x82" "Abc"}};
  for (auto& c : cases) {
    std::string t = c.in;
    capitalise_name(t);
    EXPECT_EQ(t, c.out);
  }
}

TEST(Opening, NameSplits) {
  struct C {
    std::string first, last, want_first, want_last;
  } cases[] = {{"JOHN", "SMITH   ", "John", "Smith"},
               {"JOHN", "Q PUBLIC", "John", "Q Public"},
               {"JOHN", "VAN DYKE", "John", "Van Dyke"},
               {"JOHN", " SMITH", "John", " Smith"}};
  for (auto& c : cases) {
    FakeWorld w;
    w.standard_setup(c.first, c.last);
    w.script.hangup();
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.door->caller.first_name, c.want_first);
    EXPECT_EQ(w.door->caller.last_name, c.want_last);
  }
}

TEST(Opening, RemoteLineSettingsAndSpeedSwitch) {
  FakeWorld w;
  w.standard_setup();
  w.command_line = "/C=19200";
  w.script.hangup();
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.lines.last_port, "COM1");
  EXPECT_EQ(w.lines.last_settings.baud, 19200);
  EXPECT_TRUE(w.lines.last_settings.eight_bit);
  EXPECT_EQ(w.door->term.local_mode, 0);
}

TEST(Opening, LocalWorkstationMode) {
  FakeWorld w;
  w.standard_setup("JOHN", "SMITH", "COM0");
  w.script.keys("\r");
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.door->term.local_mode, 1);
  EXPECT_EQ(w.lines.last_port, "");
  EXPECT_EQ(w.door->term.screen.row_text(25).substr(0, 10), "John Smith");
}

TEST(Opening, SysopAtConsoleWithoutCarrierIsLocal) {
  FakeWorld w;
  w.standard_setup("SYSOP", "X");
  w.uart.status_without_line = 0x30;
  w.script.keys("\r");
  EXPECT_EQ(w.run(), 0);
  EXPECT_EQ(w.door->term.local_mode, 1);
  EXPECT_EQ(w.door->caller.first_name, "Jane");
  EXPECT_EQ(w.door->caller.last_name, "Sysop");
}

TEST(Opening, HeadlessLocalSessionEndsAtOnce) {
  FakeWorld w;
  w.standard_setup("JOHN", "SMITH", "COM0");
  w.keyboard.present = false;
  w.display.is_headless = true;
  EXPECT_EQ(w.run(), 1);
  ASSERT_FALSE(w.display.messages.empty());
  EXPECT_NE(w.display.messages.back().find("terminal"), std::string::npos);
}

// ---- The error trap ----

// A PCBOARD.SYS record in the layout without the /P=14 switch.
std::string pcboard_record(const std::string& name) {
  std::string r(128, ' ');
  r.replace(0, 2, "-1");
  r.replace(10, 4, "2400");
  r.replace(14, name.size(), name);
  r.replace(56, 2, " 1");
  return r;
}

struct StartFailure {
  const char* name;
  std::string door_def;  // empty: no DOOR.DEF
  std::string drop_name, drop;
  int line_fail;
  std::string message;
  bool dtr;
};

TEST(ErrorTrap, StartupMessages) {
  const std::string def = "Jane\r\nSysop\r\n";
  const StartFailure cases[] = {
      {"no DOOR.DEF", "", "", "", 0, "ERROR WITH DOOR's DEF FILE", false},
      {"missing PCBOARD.SYS", def + "/nowhere/PCBOARD.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "", "", 0,
       "ERROR WITH PCBoard.SYS FILE: /nowhere/PCBOARD.SYS", true},
      {"short CALLINFO.BBS", def + "CALLINFO.BBS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "CALLINFO.BBS",
       "JOHN SMITH\r\n", 0, "ERROR WITH WILDCAT'S CALLINFO.BBS FILE CALLINFO.BBS", true},
      {"missing DORINFO", def + "DORINFO1.DEF\r\nCOM1\r\nB\r\n5\r\n60\r\n", "", "", 0,
       "ERRROR WITH DORINFOx.DEF FILE DORINFO1.DEF", true},
      {"missing DORINFO, no modem", def + "DORINFO1.DEF\r\nCOM0\r\nB\r\n5\r\n60\r\n", "", "", 0,
       "ERRROR WITH DORINFOx.DEF FILE DORINFO1.DEF", false},
      {"port cannot open", def + "DORINFO1.DEF\r\nCOM2\r\nB\r\n5\r\n60\r\n", "DORINFO1.DEF",
       "B\r\nJ\r\nS\r\nCOM2\r\n2400\r\n0\r\nJOHN\r\nSMITH\r\nX\r\n1\r\n30\r\n60\r\n", kDeviceUnavailable,
       "ERRROR WITH RBBS's MESSAGE FILE DORINFO1.DEF", true},
      {"name without blank", def + "PCBOARD.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "PCBOARD.SYS",
       pcboard_record("JOHNSMITHJOHNSMITHJOHNSMITH"), 0,
       "ERRROR WITH RBBS's MESSAGE FILE PCBOARD.SYS", true},
  };
  for (const auto& c : cases) {
    FakeWorld w;
    if (!c.door_def.empty()) w.files.put("DOOR.DEF", c.door_def);
    if (!c.drop_name.empty()) w.files.put(c.drop_name, c.drop);
    w.lines.fail_with = c.line_fail;
    w.display.is_headless = true;
    EXPECT_EQ(w.run(), 1) << c.name;
    ASSERT_FALSE(w.display.messages.empty()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(w.display.messages.back(), c.message) << c.name;
    }
    EXPECT_EQ(w.files.find("ERRORS.DOR"), nullptr) << c.name;
    EXPECT_EQ(!w.uart.control_writes.empty(), c.dtr) << c.name;
    if (c.dtr) {
      EXPECT_EQ(w.uart.control_writes.back().second & 1, 1) << c.name;
    }
  }
}

TEST(ErrorTrap, SixValueDoorDefIsLoggedOnly) {
  FakeWorld w;
  w.files.put("DOOR.DEF", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n");
  w.clock.t = {21, 5, 9, 1992, 3, 14};
  EXPECT_EQ(w.run(), 2);
  ASSERT_NE(w.files.find("ERRORS.DOR"), nullptr);
  EXPECT_EQ(*w.files.find("ERRORS.DOR"), "Error > 62 File > Date >03-14-1992 21:05:09\r\n");
  EXPECT_EQ(w.sent(), "");
}

TEST(ErrorTrap, FailureAfterHandOffReachesCallerAndLog) {
  FakeWorld w;
  w.standard_setup();
  w.files.put("ERRORS.DOR", "Error > 53 File > Date >01-01-1992 00:00:00\r\n");
  w.files.fail_next_append = ENOSPC;  // the menu's creation of the profile file fails
  w.script.line("\r");                // past the splash screen
  EXPECT_EQ(w.run(), 2);
  std::string log = *w.files.find("ERRORS.DOR");
  EXPECT_EQ(log, "Error > 53 File > Date >01-01-1992 00:00:00\r\n"
                 "Error > 61 File > Date >03-14-1992 10:00:00\r\n");
  EXPECT_NE(w.sent().find("Error > 61 File > Date >03-14-1992 10:00:00"), std::string::npos);
}

// A failure's message is not wiped at once by the board's screen: the door waits the reading
// pause first (and logs before it).
TEST(ErrorTrap, ReadingPauseBeforeTheEnd) {
  FakeWorld logged;
  logged.standard_setup();
  logged.files.fail_next_append = ENOSPC;
  logged.script.line("\r").key(Key::byte('x'));  // the key is never read
  EXPECT_EQ(logged.run(), 2);
  EXPECT_EQ(logged.clock.elapsed_ms, 1500);

  FakeWorld startup;
  startup.files.put("DOOR.DEF", "Jane\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nB\r\n5\r\n60\r\n");
  startup.display.is_headless = true;
  startup.script.key(Key::byte('x'));
  EXPECT_EQ(startup.run(), 1);
  EXPECT_EQ(startup.clock.elapsed_ms, 1500);
}

TEST(Door32Sys, ShortFileEndsTheDoorWithItsMessage) {
  FakeWorld w;
  w.files.put("DOOR.DEF", "Jane\nSysop\n/bbs/door32.sys\nCOM1\nBoard\n5\n60\n");
  w.files.put("/bbs/DOOR32.SYS", "2\n5\nx\nx\nx\nA B\nx\nx\nx\n");
  w.display.is_headless = true;
  EXPECT_EQ(w.run(), kExitStartFailure);
  ASSERT_FALSE(w.display.messages.empty());
  EXPECT_EQ(w.display.messages.back(), "ERROR WITH DOOR32.SYS FILE /bbs/door32.sys");
  EXPECT_EQ(w.files.find("ERRORS.DOR"), nullptr);
}

}  // namespace
}  // namespace vormica
