// Start-up, the command line, DOOR.DEF, session opening and the error trap, over the fakes.
#include <gtest/gtest.h>

#include <algorithm>

#include "door/door.h"
#include "support/fakes.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

using testing::FakeWorld;

TEST(CommandLine, Fields) {
  struct C {
    std::string line, node_id;
    float node_number;
    bool node_given, pcb14;
    float speed;
  } cases[] = {
      {"", " 1", 2, false, false, 0},
      {"3", " 3", 4, true, false, 0},
      {"0", " 1", 2, false, false, 0},
      {"1", " 1", 2, true, false, 0},
      {"  /p=14 /c", " 1", 2, false, true, 19200},
      {"2 /C=9600", " 2", 3, true, false, 9600},
      {"/C=115200", " 1", 2, false, false, 11520},
      {"/C=", " 1", 2, false, false, 19200},
      {"/C=FAST", " 1", 2, false, false, 0},
      // The node is the first word that is no switch, before the switches or after them;
      // another word after it is not read.
      {"/E=utf-8 3", " 3", 4, true, false, 0},
      {"/P=14 /C 5 6", " 5", 6, true, true, 19200},
      {"/C=2400 7", " 7", 8, true, false, 2400},
      {"node 3", " 1", 2, false, false, 0},
  };
  for (auto& c : cases) {
    CommandLine cmd = read_command_line(c.line);
    EXPECT_FALSE(cmd.drop_file_given) << c.line;
    EXPECT_EQ(cmd.node_id, c.node_id) << c.line;
    EXPECT_EQ(cmd.node_number, c.node_number) << c.line;
    EXPECT_EQ(cmd.node_given, c.node_given) << c.line;
    EXPECT_EQ(cmd.pcboard14_layout, c.pcb14) << c.line;
    EXPECT_EQ(cmd.speed_override, c.speed) << c.line;
  }
}

// `auto` in the place of the node number, and node numbers out of range; a claimed node is
// the run's node everywhere, {node} included, in decimal digits.
TEST(CommandLine, AutoAndTheNodeRange) {
  struct C {
    std::string line;
    bool auto_node;
    bool refused;
    float speed;
  } cases[] = {
      {"auto", true, false, 0},       {"AUTO /C", true, false, 19200},
      {"Auto /D=DOOR.SYS", true, false, 0}, {"autox", false, false, 0},
      {"/C auto", true, false, 19200}, {"65535", false, false, 0},
      {"/C 0", false, true, 19200},   {"/E=utf-8 /C=2400 65536", false, true, 2400},
      {"0", false, true, 0},          {"65536", false, true, 0},
      {"99999999999999999999", false, true, 0}, {"2.5 /C", false, true, 19200},
  };
  for (auto& c : cases) {
    CommandLine cmd = read_command_line(c.line);
    EXPECT_EQ(cmd.auto_node, c.auto_node) << c.line;
    EXPECT_EQ(!cmd.node_problem.empty(), c.refused) << c.line;
    EXPECT_EQ(cmd.speed_override, c.speed) << c.line;
    if (c.auto_node || c.refused) {
      EXPECT_FALSE(cmd.node_given) << c.line;
    }
  }
  CommandLine cmd = read_command_line("auto");
  set_node(cmd, 17);
  EXPECT_EQ(cmd.node_id, " 17");
  DoorConfig config;
  config.drop_file_path = "/bbs/node{node}/DORINFO{node}.DEF";
  EXPECT_EQ(drop_file_path_for_run(config, cmd).path, "/bbs/node17/DORINFO17.DEF");
  set_node(cmd, 65535);
  EXPECT_EQ(drop_file_path_for_run(config, cmd).path, "/bbs/node65535/DORINFO65535.DEF");
}

// /D=path in any letter case, anywhere: the path keeps its case and runs to the next blank,
// and what it holds is no switch.
TEST(CommandLine, DropFileSwitch) {
  struct C {
    std::string line, path, node_id;
    bool pcb14;
    float speed;
  } cases[] = {
      {"2 /D=/bbs/Node2/DOOR32.SYS", "/bbs/Node2/DOOR32.SYS", " 2", false, 0},
      {"3 /d=/sbbs/CONF/P=14/door.sys /C=9600", "/sbbs/CONF/P=14/door.sys", " 3", false, 9600},
      {"/D=door.sys 4", "door.sys", " 4", false, 0},
      {"5 /D=", "", " 5", false, 0},
      {"6 /P=14 /D=x/y", "x/y", " 6", true, 0},
  };
  for (auto& c : cases) {
    CommandLine cmd = read_command_line(c.line);
    EXPECT_TRUE(cmd.drop_file_given) << c.line;
    EXPECT_EQ(cmd.drop_file_path, c.path) << c.line;
    EXPECT_EQ(cmd.node_id, c.node_id) << c.line;
    EXPECT_EQ(cmd.pcboard14_layout, c.pcb14) << c.line;
    EXPECT_EQ(cmd.speed_override, c.speed) << c.line;
  }
}

// This run's drop file: /D= over DOOR.DEF value 3, and {node} in value 3 replaced by the
// command line's node number.
TEST(CommandLine, DropFilePathForTheRun) {
  struct C {
    std::string value3, command_line, path, problem;
  } cases[] = {
      {"/bbs/node{node}/door32.sys", "2", "/bbs/node2/door32.sys", ""},
      {"/bbs/node{NODE}/{node}.sys", "12 /C", "/bbs/node12/12.sys", ""},
      {"/bbs/node1/DOOR.SYS", "3", "/bbs/node1/DOOR.SYS", ""},
      {"/bbs/node1/DOOR.SYS", "3 /D=/bbs/node3/DOOR.SYS", "/bbs/node3/DOOR.SYS", ""},
      {"/bbs/node{node}/door32.sys", "7 /D=/tmp/x/DOOR32.SYS", "/tmp/x/DOOR32.SYS", ""},
      {"/bbs/node{node}/door32.sys", "", "/bbs/node{node}/door32.sys",
       "DOOR.DEF value 3 holds {node}, but the command line gives no node number"},
      {"/bbs/node{node}/door32.sys", "0", "/bbs/node{node}/door32.sys",
       "DOOR.DEF value 3 holds {node}, but the command line gives no node number"},
      {"x", "1 /D=", "", "/D= on the command line names no drop file"},
      {"x", "1 /D=/bbs/node1/", "/bbs/node1/", "The drop file /bbs/node1/ is a directory, not a file"},
  };
  for (auto& c : cases) {
    DoorConfig config;
    config.drop_file_path = c.value3;
    DropFilePath r = drop_file_path_for_run(config, read_command_line(c.command_line));
    EXPECT_EQ(r.path, c.path) << c.value3 << " / " << c.command_line;
    EXPECT_EQ(r.problem, c.problem) << c.value3 << " / " << c.command_line;
  }
}

TEST(DoorDef, ValuesCommasQuotesAndShortFiles) {
  FakeWorld w;
  w.files.put("door.def", "  Jane\nDoe\n\"C:\\BBS\\DORINFO1.DEF\"\nCOM1 \nBoard, Inc\n7\n");
  DoorConfig config = read_door_config(w.files);
  EXPECT_EQ(config.sysop_first_name, "Jane");
  EXPECT_EQ(config.drop_file_path, "C:\\BBS\\DORINFO1.DEF");
  EXPECT_EQ(config.com_port, "COM1");
  EXPECT_EQ(config.inactivity_minutes, std::nullopt);  // "Inc" holds no number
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

// Values 6 and 7 are read once into minutes, as the door has always read a number: the one
// the text starts with after blanks, 0 when none; an inactivity limit only above 0.
TEST(DoorDef, MinutesAndPortAsRead) {
  struct Case {
    const char* text;
    std::optional<float> inactivity;
    float allowance;
  } cases[] = {
      {"10", 10, 10},          {"  7  ", 7, 7},     {"1.5", 1.5f, 1.5f}, {"-3", std::nullopt, -3},
      {"+4", 4, 4},            {".5", 0.5f, 0.5f},  {"12abc", 12, 12},   {"abc", std::nullopt, 0},
      {"", std::nullopt, 0},   {"0", std::nullopt, 0}, {"3 4", 3, 3},    {"\"25\"", 25, 25},
      {"1e3", 1, 1},           {"- 5", std::nullopt, 0}, {"\t8", 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeWorld w;
    w.files.put("DOOR.DEF", std::string("a\nb\nc\nCOM1\ne\n") + c.text + "\n" + c.text + "\n");
    DoorConfig config = read_door_config(w.files);
    EXPECT_EQ(config.inactivity_minutes, c.inactivity);
    EXPECT_EQ(config.max_door_minutes, c.allowance);
  }
  const struct {
    const char* name;
    PortKind kind;
  } ports[] = {{"COM1", PortKind::kCom1}, {"com2", PortKind::kCom2}, {"COM0", PortKind::kCom0},
               {"com0", PortKind::kOther}, {"Stdio", PortKind::kStdio}, {"COM3", PortKind::kOther},
               {"", PortKind::kNone}};
  for (const auto& p : ports) EXPECT_EQ(port_kind(p.name), p.kind) << p.name;
}

// Names in CP437 bytes: \x81 ü, \x9A Ü, \x8F Å, \x86 å, \x94 ö, \x99 Ö, \x82 é, \x90 É,
// \x87 ç, \x80 Ç, \xA4 ñ, \xA5 Ñ, \x89 ë (no capital), \xE1 ß (no capital), \x9C £ (no letter).
TEST(Names, Capitalise) {
  struct C {
    std::string in, out;
  } cases[] = {{"JOHN", "John"},
               {"o'neil", "O'Neil"},
               {"SMITH-JONES", "Smith-Jones"},
               {"MCDONALD", "Mcdonald"},
               {"M\x81ller", "M\x81ller"},
               {"M\x9ALLER", "M\x81ller"},
               {"\x8Fngstr\x94m", "\x8Fngstr\x94m"},
               {"\x86NGSTR\x99M", "\x8Fngstr\x94m"},
               {"\x82" "ABC", "\x90" "abc"},
               {"fran\x80OIS", "Fran\x87ois"},
               {"\xA4U\xA5" "EZ", "\xA5u\xA4" "ez"},
               {"ZO\x89 MEI\xE1NER", "Zo\x89 Mei\xE1ner"},
               {"\x89LISE", "\x89lise"},
               {"\x9CPOUND", "\x9CPound"}};
  for (auto& c : cases) {
    std::string t = c.in;
    capitalise_name(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

// Every name comparison folds CP437's letter pairs as it folds ASCII, and nothing else.
TEST(Names, CaseFoldingTakesCp437Pairs) {
  struct C {
    std::string a, b;
    bool same;
  } cases[] = {{"M\x9ALLER", "m\x81ller", true},       {"\x8F\x92\x99\x90", "\x86\x91\x94\x82", true},
               {"\x80\xA5", "\x87\xA4", true},           {"smith.dat", "SMITH.DAT", true},
               {"M\x81LLER", "MULLER", false},           {"\x83", "A", false},
               {"\x89", "\x8B", false},                   {"\xE1", "\xE2", false},
               {"a", "\x81", false},                      {"M\x81LLER", "M\x81LLE", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.same);
    EXPECT_EQ(caller_key("Hans " + c.a) == caller_key("hans " + c.b), c.same);
  }
  // A name of one word is the same caller as that word twice, accented or not.
  EXPECT_EQ(caller_key("M\x9ALLER"), caller_key("m\x81ller M\x81ller"));
  // A new file keeps the accented letters as they came.
  EXPECT_EQ(upper_ascii("M\x81ller"), "M\x81LLER");
}

TEST(Opening, NameSplits) {
  struct C {
    std::string first, last, want_first, want_last;
  } cases[] = {{"JOHN", "SMITH   ", "John", "Smith"},
               {"JOHN", "Q PUBLIC", "John", "Q Public"},
               {"JOHN", "VAN DYKE", "John", "Van Dyke"},
               {"JOHN", " SMITH", "John", " Smith"},
               // One word (a handle, an alias) is both names, blanks after it or not.
               {"MASON", "", "Mason", "Mason"},
               {"MASON", "    ", "Mason", "Mason"}};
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
  for (bool carrier : {false, true}) {
    FakeWorld w;
    w.standard_setup("SYSOP", "X");
    w.lines.port_carrier_on = carrier;
    w.script.keys("\r");
    if (carrier) w.script.hangup();
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.door->term.local_mode, carrier ? 0 : 1) << carrier;
    EXPECT_EQ(w.lines.last_port, carrier ? "COM1" : "") << carrier;
    EXPECT_EQ(w.door->caller.first_name, "Jane");
    EXPECT_EQ(w.door->caller.last_name, "Sysop");
  }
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
  std::string message;  // the last lines shown, joined by line feeds
  bool dtr;
  std::string command_line = "";
};

// A DOOR.SYS for a remote caller of this name.
std::string door_sys_named(const std::string& name) {
  std::string t;
  for (int n = 1; n <= 20; ++n)
    t += (n == 1 ? "COM1:" : n == 2 ? "2400" : n == 10 ? name : n == 20 ? "GR" : "x") + std::string("\r\n");
  return t;
}

TEST(ErrorTrap, StartupMessages) {
  const std::string def = "Jane\r\nSysop\r\n";
  const StartFailure cases[] = {
      {"no DOOR.DEF", "", "", "", 0, "ERROR WITH DOOR's DEF FILE", false},
      {"missing PCBOARD.SYS", def + "/nowhere/PCBOARD.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "", "", 0,
       "ERROR WITH PCBoard.SYS FILE: /nowhere/PCBOARD.SYS\nThe drop file is not there", true},
      {"short CALLINFO.BBS", def + "CALLINFO.BBS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "CALLINFO.BBS",
       "JOHN SMITH\r\n", 0, "ERROR WITH WILDCAT'S CALLINFO.BBS FILE CALLINFO.BBS\n"
       "The drop file ends before the lines its reader needs", true},
      {"missing DORINFO", def + "DORINFO1.DEF\r\nCOM1\r\nB\r\n5\r\n60\r\n", "", "", 0,
       "ERRROR WITH DORINFOx.DEF FILE DORINFO1.DEF\nThe drop file is not there", true},
      {"missing DORINFO, no modem", def + "DORINFO1.DEF\r\nCOM0\r\nB\r\n5\r\n60\r\n", "", "", 0,
       "ERRROR WITH DORINFOx.DEF FILE DORINFO1.DEF\nThe drop file is not there", false},
      {"missing BBSDEV.DRP", def + "BBSDEV.DRP\r\nCOM1\r\nB\r\n5\r\n60\r\n", "", "", 0,
       "ERROR WITH BBSDEV.DRP FILE BBSDEV.DRP\nThe drop file is not there", false},
      {"port cannot open", def + "DORINFO1.DEF\r\nCOM2\r\nB\r\n5\r\n60\r\n", "DORINFO1.DEF",
       "B\r\nJ\r\nS\r\nCOM2\r\n2400\r\n0\r\nJOHN\r\nSMITH\r\nX\r\n1\r\n30\r\n60\r\n", kDeviceUnavailable,
       "ERRROR WITH RBBS's MESSAGE FILE DORINFO1.DEF\nThe caller's line could not be opened", true},
      {"a name of blanks", def + "PCBOARD.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "PCBOARD.SYS",
       pcboard_record(""), 0,
       "ERRROR WITH RBBS's MESSAGE FILE PCBOARD.SYS\nThe drop file gives no caller name", true},
      {"a last name too long to name a file", def + "DOOR.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n",
       "DOOR.SYS", door_sys_named("JOHN " + std::string(1000, 'X')), 0,
       "ERRROR WITH RBBS's MESSAGE FILE DOOR.SYS\nThe caller's last name is 1000 characters "
       "long, too long to name a profile file", true},
      {"/D= empty", def + "DOOR.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "DOOR.SYS",
       door_sys_named("JOHN SMITH"), 0,
       "ERRROR WITH RBBS's MESSAGE FILE \n/D= on the command line names no drop file", true,
       "3 /D="},
      {"{node} without a node", def + "node{node}/DOOR32.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "", "",
       0, "ERROR WITH DOOR32.SYS FILE node{node}/DOOR32.SYS\n"
          "DOOR.DEF value 3 holds {node}, but the command line gives no node number", false},
      {"/D= naming a directory", def + "DOOR.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n", "", "", 0,
       "ERRROR WITH RBBS's MESSAGE FILE /bbs/node1/\n"
       "The drop file /bbs/node1/ is a directory, not a file", true, "1 /D=/bbs/node1/"},
      {"telnet socket the build cannot speak to", def + "DOOR32.SYS\r\nCOM1\r\nB\r\n5\r\n60\r\n",
       "DOOR32.SYS", "2\r\n5\r\n38400\r\nB\r\n1\r\nJOHN SMITH\r\nJ\r\n1\r\n30\r\n1\r\n1\r\n",
       kDeviceUnavailable,
       "ERRROR WITH RBBS's MESSAGE FILE DOOR32.SYS\nThe caller's line could not be opened", false},
  };
  for (const auto& c : cases) {
    FakeWorld w;
    if (!c.door_def.empty()) w.files.put("DOOR.DEF", c.door_def);
    if (!c.drop_name.empty()) w.files.put(c.drop_name, c.drop);
    w.lines.fail_with = c.line_fail;
    w.lines.open_fds = {5};
    w.command_line = c.command_line;
    w.display.is_headless = true;
    EXPECT_EQ(w.run(), 1) << c.name;
    ASSERT_FALSE(w.display.messages.empty()) << c.name;
    size_t lines = std::count(c.message.begin(), c.message.end(), '\n') + 1;
    ASSERT_GE(w.display.messages.size(), lines) << c.name;
    std::string shown;
    for (size_t i = w.display.messages.size() - lines; i < w.display.messages.size(); ++i)
      shown += (shown.empty() ? "" : "\n") + w.display.messages[i];
    EXPECT_EQ(shown, c.message) << c.name;
    // The call log's reason is the message on one line.
    std::string why = c.message;
    if (size_t nl = why.find('\n'); nl != std::string::npos) why.replace(nl, 1, ": ");
    EXPECT_EQ(w.door->end_reason, why) << c.name;
    EXPECT_EQ(w.files.find("ERRORS.DOR"), nullptr) << c.name;
    EXPECT_EQ(w.lines.dtr_raised,
              c.dtr ? std::vector<std::string>{w.door->config.com_port} : std::vector<std::string>{})
        << c.name;
  }
}

// A DOOR.DEF that cannot be read whole is a logged failure; the sysop reads what is wrong
// with it on the line after the logged one.
TEST(ErrorTrap, UnreadableDoorDefIsLoggedAndSaysWhy) {
  struct C {
    const char* name;
    bool directory;
    std::string code, why;
  } cases[] = {
      {"six values", false, "62", "DOOR.DEF ends before its seventh value: give it all seven lines"},
      {"a directory", true, "75", "DOOR.DEF is not a plain file"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    if (c.directory) w.files.directories.insert("DOOR.DEF");
    else w.files.put("DOOR.DEF", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n");
    w.clock.t = {21, 5, 9, 1992, 3, 14};
    EXPECT_EQ(w.run(), 2);
    const std::string logged = "Error > " + c.code + " File > Date >03-14-1992 21:05:09";
    ASSERT_NE(w.files.find("ERRORS.DOR"), nullptr);
    EXPECT_EQ(*w.files.find("ERRORS.DOR"), logged + "\r\n");
    EXPECT_EQ(w.display.messages, (std::vector<std::string>{logged, c.why}));
    EXPECT_EQ(w.sent(), "");
  }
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
  ASSERT_GE(w.display.messages.size(), 2u);
  EXPECT_EQ(w.display.messages[w.display.messages.size() - 2], "ERROR WITH DOOR32.SYS FILE /bbs/door32.sys");
  EXPECT_EQ(w.display.messages.back(), "The drop file ends before the lines its reader needs");
  EXPECT_EQ(w.files.find("ERRORS.DOR"), nullptr);
}

}  // namespace
}  // namespace vormica
