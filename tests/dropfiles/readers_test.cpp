// The four drop-file readers, run on files in the fake file system.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dropfiles/dropfiles.h"
#include "base/failure.h"
#include "dropfiles/read_as.h"
#include "support/fakes.h"

namespace {

using vormica::Door;
using vormica::Failure;
using vormica::ReadStep;
using vormica::testing::FakeWorld;
using vormica::testing::read_as;
using vormica::testing::color_mode;

// A 128-byte record of `fill` with each text placed at its 1-based position.
std::string record(std::vector<std::pair<size_t, std::string>> fields, char fill = ' ') {
  std::string r(128, fill);
  for (auto& [pos, text] : fields) r.replace(pos - 1, text.size(), text);
  return r;
}

// Lines joined with `eol` after each; `last_eol` false leaves the last line without its end.
std::string text(const std::vector<std::string>& lines, const std::string& eol = "\r\n",
                 bool last_eol = true) {
  std::string t;
  for (size_t i = 0; i < lines.size(); ++i) {
    t += lines[i];
    if (i + 1 < lines.size() || last_eol) t += eol;
  }
  return t;
}

class DropFiles : public ::testing::Test {
 protected:
  FakeWorld w;
  std::unique_ptr<Door> door(const std::string& bytes, const std::string& name = "DROP.FIL") {
    w.files.put(name, bytes);
    auto d = std::make_unique<Door>(w.platform());
    d->config.drop_file_path = name;
    return d;
  }
  // The read step and code of the failure `read` throws.
  std::pair<ReadStep, int> failure_of(Door& d, vormica::Reader read) {
    try {
      read_as(d, read);
    } catch (const Failure& f) {
      return {d.read_step, f.code};
    }
    return {d.read_step, 0};
  }
};

// ---- PCBOARD.SYS ----

TEST_F(DropFiles, PcboardFourteenLayout) {
  struct Case {
    std::string flag, graphics_letter, speed;
    float snoop, graphics;
  } cases[] = {
      {"-1", "Y", "Local", -1, 2},
      {" 0", "N", "2400 ", 0, 1},
      {"-1", "y", "9600 ", -1, 1},
      {" 1", "7", "19200", 1, 1},
      {"  ", " ", "     ", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag + "|" + c.graphics_letter + "|" + c.speed);
    // The other layout's fields hold contrary values, so reading the wrong layout shows.
    auto d = door(record({{1, c.flag},
                          {11, "1200"},
                          {12, c.graphics_letter},
                          {15, "WRONG LAYOUT"},
                          {19, c.speed},
                          {57, " 1"},
                          {85, "JOHN SMITH"}}));
    d->cmd.pcboard14_layout = true;
    read_as(*d, vormica::Reader::kPcboardSys);
    EXPECT_EQ(d->read_step, ReadStep::kPcboardSys);
    EXPECT_EQ(d->term.snoop, c.snoop);
    EXPECT_EQ(d->caller.graphics_mode, color_mode(c.graphics));
    EXPECT_EQ(d->caller.baud_rate, c.speed);
    EXPECT_EQ(d->caller.eight_bit, -1);
    EXPECT_EQ(d->caller.caller_name, "JOHN SMITH" + std::string(15, ' '));
  }
}

TEST_F(DropFiles, PcboardPlainLayout) {
  struct Case {
    std::string flag, speed, graphics_number;
    float snoop, graphics;
  } cases[] = {
      {"-1", "2400", " 0", -1, 0},
      {" 0", "9600", " 1", 0, 2},
      {"-1", "1920", "-1", -1, 2},
      {" 0", "   0", "  ", 0, 0},
      {"-1", "LOCA", "7x", -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag + "|" + c.speed + "|" + c.graphics_number);
    auto d = door(record({{1, c.flag},
                          {11, c.speed},
                          {15, "MARY JONES"},
                          {57, c.graphics_number},
                          {85, "WRONG LAYOUT"}}));
    read_as(*d, vormica::Reader::kPcboardSys);
    EXPECT_EQ(d->term.snoop, c.snoop);
    EXPECT_EQ(d->caller.graphics_mode, color_mode(c.graphics));
    EXPECT_EQ(d->caller.baud_rate, c.speed);
    EXPECT_EQ(d->caller.eight_bit, -1);
    EXPECT_EQ(d->caller.caller_name, "MARY JONES" + std::string(17, ' '));
  }
}

TEST_F(DropFiles, NulPaddedFieldsReadAsBlanks) {
  // A board that pads with NUL: the name keeps its padding as blanks, and a flag of NULs is 0.
  auto d = door(record({{1, std::string("\0\0", 2)}, {11, "2400"}, {15, "JOHN SMITH"},
                        {57, std::string("1\0", 2)}},
                       '\0'));
  read_as(*d, vormica::Reader::kPcboardSys);
  EXPECT_EQ(d->caller.caller_name, "JOHN SMITH" + std::string(17, ' '));
  EXPECT_EQ(d->term.snoop, 0);
  EXPECT_EQ(d->caller.graphics_mode, color_mode(2));

  std::string rbbs = record({}) + record({{1, "JOHN SMITH"}, {42, "-1"}, {60, "2400"}}, '\0');
  d = door(rbbs);
  d->cmd.node_number = 2;
  read_as(*d, vormica::Reader::kRbbs);
  EXPECT_EQ(d->caller.caller_name, "JOHN SMITH" + std::string(21, ' '));
  EXPECT_EQ(d->caller.eight_bit, -1);
  EXPECT_EQ(d->caller.graphics_mode, color_mode(0));
  EXPECT_EQ(d->term.snoop, 0);
}

// ---- RBBS message file ----

TEST_F(DropFiles, RbbsReadsTheNodesRecord) {
  // Record r names caller r, so the record read shows in the name.
  std::string file;
  for (int r = 1; r <= 7; ++r)
    file += record({{1, "CALLER " + std::to_string(r)},
                    {42, r % 2 ? " 0" : "-1"},
                    {53, " " + std::to_string(r % 3)},
                    {58, r % 2 ? "-1" : " 0"},
                    {60, std::to_string(r) + "400"}});
  struct Case {
    float node_number;
    int record;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {6, 6}, {7, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node_number);
    auto d = door(file);
    d->cmd.node_number = c.node_number;
    read_as(*d, vormica::Reader::kRbbs);
    int r = c.record;
    EXPECT_EQ(d->read_step, ReadStep::kRbbs);
    std::string name = "CALLER " + std::to_string(r);
    EXPECT_EQ(d->caller.caller_name, name + std::string(31 - name.size(), ' '));
    EXPECT_EQ(d->caller.eight_bit, r % 2 ? 0 : -1);
    EXPECT_EQ(d->caller.graphics_mode, color_mode(r % 3));
    EXPECT_EQ(d->term.snoop, r % 2 ? -1 : 0);
    EXPECT_EQ(d->caller.baud_rate, std::to_string(r) + "400");
  }
}

TEST_F(DropFiles, RecordPastTheEndReadsAsBlanks) {
  // Wholly past the end: node 3's record 3 of a two-record file.
  auto d = door(record({{1, "ONE"}}) + record({{1, "TWO"}, {42, "-1"}, {60, "2400"}}));
  d->cmd.node_number = 3;
  read_as(*d, vormica::Reader::kRbbs);
  EXPECT_EQ(d->caller.caller_name, std::string(31, ' '));
  EXPECT_EQ(d->caller.baud_rate, "    ");
  EXPECT_EQ(d->caller.eight_bit, 0);
  EXPECT_EQ(d->caller.graphics_mode, color_mode(0));
  EXPECT_EQ(d->term.snoop, 0);

  // Partly past the end: the file stops inside record 2's data-bits flag.
  d = door(record({}) + record({{1, "JOHN SMITH"}, {42, "-1"}}).substr(0, 42));
  d->cmd.node_number = 2;
  read_as(*d, vormica::Reader::kRbbs);
  EXPECT_EQ(d->caller.caller_name, "JOHN SMITH" + std::string(21, ' '));
  EXPECT_EQ(d->caller.eight_bit, 0);  // only "-" of "-1" is in the file
  EXPECT_EQ(d->caller.baud_rate, "    ");

  // An empty PCBOARD.SYS.
  d = door("");
  read_as(*d, vormica::Reader::kPcboardSys);
  EXPECT_EQ(d->caller.caller_name, std::string(27, ' '));
  EXPECT_EQ(d->caller.baud_rate, "    ");
  EXPECT_EQ(d->term.snoop, 0);
  EXPECT_EQ(d->caller.graphics_mode, color_mode(0));
}

// ---- CALLINFO.BBS ----

// A 31-line CALLINFO.BBS: a remote color caller at 2400 on an 8-bit line.
std::vector<std::string> callinfo_lines() {
  std::vector<std::string> l(31);
  for (size_t i = 0; i < l.size(); ++i) l[i] = "LINE " + std::to_string(i + 1);
  l[0] = "JOHN SMITH";
  l[5] = "COLOR";
  l[26] = "8";
  l[27] = "REMOTE";
  l[30] = "2400";
  return l;
}

TEST_F(DropFiles, Callinfo) {
  struct Case {
    int line;
    std::string value;
    std::string name, baud;
    float graphics, eight_bit;
  } cases[] = {
      {1, "JOHN SMITH", "JOHN SMITH   ", "2400", 2, -1},
      {1, "Sysop", "SYSOP   ", "2400", 2, -1},
      {1, "SYSOP", "SYSOP   ", "2400", 2, -1},
      {1, "sysop", "sysop   ", "2400", 2, -1},
      {1, "Sysop ", "Sysop    ", "2400", 2, -1},
      {1, "JOHN", "JOHN   ", "2400", 2, -1},
      {6, "MONO", "JOHN SMITH   ", "2400", 1, -1},
      {6, "color", "JOHN SMITH   ", "2400", 1, -1},
      {6, "CO", "JOHN SMITH   ", "2400", 1, -1},
      {27, "7", "JOHN SMITH   ", "2400", 1, 0},
      {27, " 7 bits", "JOHN SMITH   ", "2400", 1, 0},
      {27, "", "JOHN SMITH   ", "2400", 2, -1},
      {28, "LOCAL", "JOHN SMITH   ", "LOCAL", 2, -1},
      {28, "LOC", "JOHN SMITH   ", "LOC", 2, -1},
      {28, "local", "JOHN SMITH   ", "2400", 2, -1},
      {28, " LOCAL", "JOHN SMITH   ", "2400", 2, -1},
      {31, " 9600 ", "JOHN SMITH   ", " 9600 ", 2, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " = \"" + c.value + "\"");
    auto lines = callinfo_lines();
    lines[c.line - 1] = c.value;
    auto d = door(text(lines));
    read_as(*d, vormica::Reader::kCallinfo);
    EXPECT_EQ(d->read_step, ReadStep::kCallinfo);
    EXPECT_EQ(d->caller.caller_name, c.name);
    EXPECT_EQ(d->caller.baud_rate, c.baud);
    EXPECT_EQ(d->caller.graphics_mode, color_mode(c.graphics));
    EXPECT_EQ(d->caller.eight_bit, c.eight_bit);
    EXPECT_EQ(d->term.snoop, -1);
  }
}

TEST_F(DropFiles, CallinfoLineEnds) {
  // Lines after 31 are not read; commas and blanks inside a line are kept.
  auto lines = callinfo_lines();
  lines[0] = "SMITH, JOHN Q";
  lines.push_back("LINE 32");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"CR LF", text(lines)},
      {"LF only", text(lines, "\n")},
      {"CR only", text(lines, "\r")},
      {"last line without its end", text(callinfo_lines(), "\r\n", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = door(c.bytes);
    read_as(*d, vormica::Reader::kCallinfo);
    EXPECT_EQ(d->caller.baud_rate, "2400");
    EXPECT_EQ(d->caller.graphics_mode, color_mode(2));
  }
  auto d = door(text(lines, "\n"));
  read_as(*d, vormica::Reader::kCallinfo);
  EXPECT_EQ(d->caller.caller_name, "SMITH, JOHN Q   ");
}

// ---- DORINFOx.DEF ----

// A 12-line DORINFOx.DEF for a remote caller at 2400 on an 8-bit line, graphics 0.
std::vector<std::string> dorinfo_lines() {
  return {"BOARD", "SYSOP", "NAME", "COM1", "2400 BAUD,N,8,1", "0",
          "JOHN",  "SMITH", "CITY", "0",    "0",               "60"};
}

TEST_F(DropFiles, DorinfoLine) {
  struct Case {
    std::string port, speed, baud;
    float eight_bit;
  } cases[] = {
      {"COM1", "2400 BAUD,N,8,1", " 2400", -1},
      {"COM1", "2400 BAUD,E,7,1", " 2400", 0},
      {"COM1", "2400 BAUD,e,7,1", " 2400", -1},
      {"COM0", "2400 BAUD,N,8,1", " 0", -1},
      {"", "2400 BAUD,N,8,1", " 0", -1},
      {"COM0", "2400 BAUD,E,7,1", " 0", -1},  // "0" replaces the speed before the E test
      {"com0", "9600", " 9600", -1},
      {"COM0 ", "9600", " 9600", -1},
      {"COM2", "LOCAL", " 0", -1},
      {"COM2", "REMOTE", " 0", 0},
      {"COM2", "", " 0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.port + "\" / \"" + c.speed + "\"");
    auto lines = dorinfo_lines();
    lines[3] = c.port;
    lines[4] = c.speed;
    auto d = door(text(lines));
    read_as(*d, vormica::Reader::kDorinfo);
    EXPECT_EQ(d->read_step, ReadStep::kDorinfo);
    EXPECT_EQ(d->caller.baud_rate, c.baud);
    EXPECT_EQ(d->caller.eight_bit, c.eight_bit);
    EXPECT_EQ(d->caller.caller_name, "JOHN SMITH");
    EXPECT_EQ(d->term.snoop, -1);
  }
}

// NUL padding in a text drop file reads as blanks too, so no NUL reaches a name (and from
// there a file name).
TEST_F(DropFiles, NulsInTextFilesReadAsBlanks) {
  auto lines = dorinfo_lines();
  lines[6] = std::string("JOHN\0\0", 6);
  lines[7] = std::string("SMITH\0", 6);
  auto d = door(text(lines));
  read_as(*d, vormica::Reader::kDorinfo);
  EXPECT_EQ(d->caller.caller_name, "JOHN   SMITH ");
}

TEST_F(DropFiles, DorinfoGraphicsByNode) {
  struct Case {
    std::string line10;
    bool node_given;
    float graphics;
  } cases[] = {
      {"1", false, 2}, {"1", true, 1}, {"2", false, 2}, {"2", true, 2},
      {"0", false, 1}, {"0", true, 1}, {"3", false, 1}, {"", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line 10 \"" + c.line10 + "\", node_given " + std::to_string(c.node_given));
    auto lines = dorinfo_lines();
    lines[9] = c.line10;
    auto d = door(text(lines, "\n", false));
    d->cmd.node_given = c.node_given;
    read_as(*d, vormica::Reader::kDorinfo);
    EXPECT_EQ(d->caller.graphics_mode, color_mode(c.graphics));
  }
}

TEST(Reader, ChosenByName) {
  struct C {
    std::string path;
    vormica::Reader r;
  } cases[] = {{"PCBOARD.SYS", vormica::Reader::kPcboardSys}, {"/bbs/callinfo.bbs", vormica::Reader::kCallinfo},
               {"DORINFO1.DEF", vormica::Reader::kDorinfo},   {"MESSAGES", vormica::Reader::kRbbs},
               {"pcboard.Sys", vormica::Reader::kRbbs},       {"door.sys", vormica::Reader::kDoorSys},
               {"/x/Door32.Sys", vormica::Reader::kDoor32Sys}};
  for (auto& c : cases) {
    EXPECT_EQ(static_cast<int>(vormica::choose_reader(c.path)), static_cast<int>(c.r)) << c.path;
  }
}

// ---- Failures ----

TEST_F(DropFiles, FailuresCarryTheReadStep) {
  using Read = vormica::Reader;
  auto cl = callinfo_lines();
  auto dl = dorinfo_lines();
  struct Case {
    const char* what;
    Read read;
    std::string bytes;  // empty name below: the file is missing
    bool missing;
    ReadStep step;
    int code;
  } cases[] = {
      {"PCBOARD.SYS missing", vormica::Reader::kPcboardSys, "", true, ReadStep::kPcboardSys, vormica::kFileNotFound},
      {"RBBS file missing", vormica::Reader::kRbbs, "", true, ReadStep::kRbbs, vormica::kFileNotFound},
      {"CALLINFO.BBS missing", vormica::Reader::kCallinfo, "", true, ReadStep::kCallinfo, vormica::kFileNotFound},
      {"DORINFO1.DEF missing", vormica::Reader::kDorinfo, "", true, ReadStep::kDorinfo, vormica::kFileNotFound},
      {"CALLINFO.BBS of 30 lines", vormica::Reader::kCallinfo,
       text(std::vector<std::string>(cl.begin(), cl.end() - 1)), false, ReadStep::kCallinfo,
       vormica::kInputPastEnd},
      {"CALLINFO.BBS empty", vormica::Reader::kCallinfo, "", false, ReadStep::kCallinfo, vormica::kInputPastEnd},
      {"DORINFO1.DEF of 11 lines", vormica::Reader::kDorinfo,
       text(std::vector<std::string>(dl.begin(), dl.end() - 1)), false, ReadStep::kDorinfo,
       vormica::kInputPastEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld fresh;
    if (!c.missing) fresh.files.put("DROP.FIL", c.bytes);
    auto d = std::make_unique<Door>(fresh.platform());
    d->config.drop_file_path = "DROP.FIL";
    d->cmd.node_number = 2;
    EXPECT_EQ(failure_of(*d, c.read), std::make_pair(c.step, c.code));
  }
}

}  // namespace
