// DOOR.SYS and DOOR32.SYS over fixtures in the forms boards write them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dropfiles/dropfiles.h"
#include "base/failure.h"
#include "dropfiles/read_as.h"
#include "support/fakes.h"
#include "terminal/terminal.h"

namespace {

using vormica::Door;
using vormica::Failure;
using vormica::testing::FakeWorld;
using vormica::testing::read_as;
using vormica::testing::color_mode;

// A drop file of `count` lines, each "x" unless given; lines joined by `eol`, the last one
// without its end when `last_eol` is false.
std::string drop(size_t count, const std::map<int, std::string>& given, const std::string& eol,
                 bool last_eol = true) {
  std::string t;
  for (size_t n = 1; n <= count; ++n) {
    auto it = given.find(static_cast<int>(n));
    t += it == given.end() ? "x" : it->second;
    if (n < count || last_eol) t += eol;
  }
  return t;
}

// What a reader must leave in the door. The flags eight_bit and snoop are -1 when set and 0 when
// clear; graphics_mode is 2 for color and 1 for plain text, turned into the door's own type by
// color_mode; minutes is -1 when the file gives no usable time.
struct Expect {
  std::string baud_rate, caller_name;
  float eight_bit, snoop, graphics_mode, minutes;
};

// These checks are EXPECTs, so one wrong field does not hide the others. A failure is reported at
// a line in here, which is why the callers set a SCOPED_TRACE with the name of the case.
void expect_fields(const Door& d, const Expect& e) {
  EXPECT_EQ(d.caller.baud_rate, e.baud_rate);
  EXPECT_EQ(d.caller.caller_name, e.caller_name);
  EXPECT_EQ(d.caller.eight_bit, e.eight_bit);
  EXPECT_EQ(d.term.snoop, e.snoop);
  EXPECT_EQ(d.caller.graphics_mode, color_mode(e.graphics_mode));
  // board_minutes_left is optional; an absent value is compared as -1, which is what the cases
  // with an empty or non-numeric minutes line expect.
  EXPECT_EQ(d.caller.board_minutes_left.value_or(-1), e.minutes);
}

// The file is stored in capitals and named in lower case, as boards write the name.
std::unique_ptr<Door> door_over(FakeWorld& w, const std::string& stored, const std::string& path,
                                const std::string& bytes) {
  w.files.put(stored, bytes);
  auto d = std::make_unique<Door>(w.platform());
  vormica::init_session(d->term);
  d->config.drop_file_path = path;
  d->cmd.node_id = " 1";
  return d;
}

// ---- DOOR.SYS ----

TEST(DoorSys, Fixtures) {
  // Built by count because a literal of NULs would end at its first one when turned into a string.
  // Appended to a value, these bytes stay inside the line, and the reader has to drop them.
  const std::string nul(6, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    Expect e;
  } cases[] = {
      {"52 lines, CR LF, remote in color",
       drop(52, {{1, "COM1:"}, {2, "38400"}, {3, "8"}, {6, "Y"}, {10, "JOHN SMITH"}, {19, "45"},
                 {20, "GR"}}, "\r\n"),
       {"38400", "JOHN SMITH", -1, -1, 2, 45}},
      {"31-line short form, LF ends, no end on the last line, plain text",
       drop(31, {{1, "COM2:"}, {2, "2400"}, {3, "8"}, {6, "N"}, {10, "Mary Q Public"},
                 {19, "120"}, {20, "NG"}}, "\n", false),
       {"2400", "Mary Q Public", -1, 0, 1, 120}},
      {"COM0: is local, whatever speed line 2 gives",
       drop(52, {{1, "COM0:"}, {2, "38400"}, {6, "Y"}, {10, "SYSOP"}, {19, "999"}, {20, "GR"}},
            "\r\n"),
       {"0", "SYSOP", -1, -1, 2, 999}},
      {"7 data bits on line 3",
       drop(52, {{1, "COM1:"}, {2, "1200"}, {3, "7"}, {10, "A B"}, {19, "5"}, {20, "GR"}}, "\r\n"),
       {"1200", "A B", 0, 0, 2, 5}},
      {"7E on line 20: 7 data bits, no color",
       drop(52, {{1, "COM1:"}, {2, "1200"}, {3, "8"}, {10, "A B"}, {19, "5"}, {20, "7E"}}, "\n"),
       {"1200", "A B", 0, 0, 1, 5}},
      {"NUL padding and blanks around values",
       drop(52, {{1, "COM1:" + nul}, {2, " 19200" + nul}, {3, "8" + nul}, {6, "Y" + nul},
                 {10, "JOHN SMITH" + nul}, {19, "30" + nul}, {20, "GR" + nul}}, "\r\n"),
       {"19200", "JOHN SMITH", -1, -1, 2, 30}},
      {"lower-case values, empty minutes line",
       drop(20, {{1, "com0:"}, {2, "0"}, {6, "y"}, {10, "john smith"}, {19, ""}, {20, "gr"}},
            "\n", false),
       {"0", "john smith", -1, -1, 2, -1}},
      {"minutes that are no number",
       drop(52, {{1, "COM1:"}, {2, "9600"}, {10, "A B"}, {19, "-1"}, {20, "NG"}}, "\r\n"),
       {"9600", "A B", -1, 0, 1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world and door for each case, so no field set by an earlier fixture can satisfy a
    // later one.
    FakeWorld w;
    auto d = door_over(w, "/bbs/node1/DOOR.SYS", "/bbs/node1/door.sys", c.bytes);
    // The choice of reader is checked apart from the reading, since read_as is told which reader
    // to use. A wrong choice ends the whole test, and the remaining cases do not run.
    ASSERT_EQ(vormica::choose_reader(d->config.drop_file_path), vormica::Reader::kDoorSys);
    read_as(*d, vormica::Reader::kDoorSys);
    EXPECT_EQ(d->read_step, vormica::ReadStep::kDoorSys);
    expect_fields(*d, c.e);
  }
}

TEST(DoorSys, FileEndingBeforeLineTwentyFails) {
  for (size_t count : {0, 10, 19}) {
    FakeWorld w;
    auto d = door_over(w, "DOOR.SYS", "door.sys", drop(count, {{1, "COM1:"}}, "\n", false));
    try {
      read_as(*d, vormica::Reader::kDoorSys);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the other counts are still tried.
      ADD_FAILURE() << count << " lines read";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, vormica::kInputPastEnd) << count;
      // The step must still name this reader after the failure, as it does after a successful
      // read.
      EXPECT_EQ(d->read_step, vormica::ReadStep::kDoorSys);
    }
  }
}

// ---- DOOR32.SYS ----

struct Door32Expect {
  Expect e;
  float comm_type;
  int handle;
  std::string node_id;
};

TEST(Door32Sys, Fixtures) {
  const std::string nul(4, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    Door32Expect x;
  } cases[] = {
      {"telnet socket, CR LF",
       drop(11, {{1, "2"}, {2, "5"}, {3, "38400"}, {6, "John Smith"}, {9, "45"}, {10, "1"},
                 {11, "3"}}, "\r\n"),
       {{"38400", "John Smith", -1, -1, 2, 45}, 2, 5, " 3"}},
      {"standard I/O: handle -1, LF ends, no node line, no end on the last line",
       drop(10, {{1, "2"}, {2, "-1"}, {3, "0"}, {6, "Mary Public"}, {9, "60"}, {10, "0"}}, "\n",
            false),
       {{"0", "Mary Public", -1, -1, 1, 60}, 2, -1, " 1"}},
      {"local, RIP and the like count as ANSI",
       drop(11, {{1, "0"}, {2, "0"}, {3, "0"}, {6, "SYSOP"}, {9, "1440"}, {10, "3"}, {11, "1"}},
            "\n"),
       {{"0", "SYSOP", -1, -1, 2, 1440}, 0, 0, " 1"}},
      {"serial handle, NUL padding",
       drop(11, {{1, "1" + nul}, {2, "7" + nul}, {3, "9600" + nul}, {6, "A B" + nul},
                 {9, "12" + nul}, {10, "1" + nul}, {11, "2" + nul}}, "\r\n"),
       {{"9600", "A B", -1, -1, 2, 12}, 1, 7, " 2"}},
      {"a handle that is no descriptor number, minutes not given",
       drop(11, {{1, "2"}, {2, "socket"}, {6, "A B"}, {9, ""}, {10, "1"}, {11, ""}}, "\n"),
       {{"x", "A B", -1, -1, 2, -1}, 2, -1, " 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld w;
    auto d = door_over(w, "/bbs/temp/DOOR32.SYS", "/bbs/temp/door32.sys", c.bytes);
    ASSERT_EQ(vormica::choose_reader(d->config.drop_file_path), vormica::Reader::kDoor32Sys);
    read_as(*d, vormica::Reader::kDoor32Sys);
    EXPECT_EQ(d->read_step, vormica::ReadStep::kDoor32Sys);
    expect_fields(*d, c.x.e);
    EXPECT_EQ(d->caller.comm_type, c.x.comm_type);
    EXPECT_EQ(d->caller.line_handle, c.x.handle);
    EXPECT_EQ(d->cmd.node_id, c.x.node_id);
  }
}

// Emulation written as a word, as some boards write it: DOOR32.SYS line 10 and DOOR.SYS
// line 20 are color when they begin with ANSI, AVT, AVATAR or RIP, in any letter case.
TEST(DropFileWords, EmulationWordsAreColor) {
  // "ascii" is the near miss here: it starts with the same letter as the ANSI and AVT words but
  // must stay plain text, as must an empty line.
  struct Case {
    std::string word;
    float graphics_mode;
  } cases[] = {{"ANSI", 2}, {"ascii", 1}, {"ASCII", 1}, {"RIP", 2},   {"rip", 2},
               {"Avatar", 2}, {"AVT/0", 2}, {"ansi-bbs", 2}, {"NG", 1}, {"", 1},
               {"TTY", 1}};
  for (const auto& c : cases) {
    // The quotes keep the empty word visible in a failure message.
    SCOPED_TRACE("'" + c.word + "'");
    // Each word goes through both readers, each with its own world and door, so that the two
    // formats cannot drift apart in what they call color.
    FakeWorld w32;
    auto d32 = door_over(w32, "DOOR32.SYS", "door32.sys", drop(11, {{1, "2"}, {10, c.word}}, "\r\n"));
    read_as(*d32, vormica::Reader::kDoor32Sys);
    EXPECT_EQ(d32->caller.graphics_mode, color_mode(c.graphics_mode)) << "DOOR32.SYS";
    FakeWorld w;
    auto d = door_over(w, "DOOR.SYS", "door.sys", drop(31, {{1, "COM1:"}, {20, c.word}}, "\r\n"));
    read_as(*d, vormica::Reader::kDoorSys);
    EXPECT_EQ(d->caller.graphics_mode, color_mode(c.graphics_mode)) << "DOOR.SYS";
  }
}

// DOOR32.SYS line 9 from a board that writes seconds: above 1440 it cannot be minutes.
TEST(DropFileWords, Door32TimeInSeconds) {
  // The boundary is 1440, the minutes of a full day, which is still taken as minutes. From 1441 on
  // the value is divided by 60 and the rest dropped: 1441 gives 24, and 5399 gives 89, not 90.
  struct Case {
    std::string line9;
    float minutes;
  } cases[] = {{"1440", 1440}, {"1441", 24}, {"3600", 60}, {"5399", 89}, {"45", 45}};
  for (const auto& c : cases) {
    FakeWorld w;
    auto d = door_over(w, "DOOR32.SYS", "door32.sys", drop(11, {{1, "2"}, {9, c.line9}}, "\r\n"));
    read_as(*d, vormica::Reader::kDoor32Sys);
    EXPECT_EQ(d->caller.board_minutes_left.value_or(-1), c.minutes) << c.line9;
  }
}

TEST(Door32Sys, NodeOnTheCommandLineWins) {
  FakeWorld w;
  auto d = door_over(w, "DOOR32.SYS", "door32.sys", drop(11, {{11, "4"}}, "\n"));
  // Both fields must be set before the read, since the reader looks at them when it comes to the
  // node. The value " 2" differs from the " 1" of door_over and from the file's 4, so either one
  // winning would show.
  d->cmd.node_given = true;
  d->cmd.node_id = " 2";
  read_as(*d, vormica::Reader::kDoor32Sys);
  EXPECT_EQ(d->cmd.node_id, " 2");
}

}  // namespace
