// Names that try to leave the working directory, caller bytes that are terminal control
// sequences, and profile text shown to other callers.
#include <gtest/gtest.h>

#include "reliability/door_run.h"
#include "support/fakes.h"
#include "base/screen.h"

namespace {

using namespace vormica::reliability;

// A last name in the drop file that would make the profile file's name a path: the first
// menu refuses it through the error trap, and no file appears anywhere but the working
// directory's own.
TEST(UnsafeNames, InTheDropFile) {
  const std::string names[] = {"../X", "../../tmp/X", "/etc/passwd", "/tmp/VORMICA-ESCAPE",
                               std::string("A\0/../B", 7), std::string(5000, 'L')};
  for (const std::string& last : names) {
    SCOPED_TRACE(last.substr(0, 40));
    TempRoot dir;
    DoorRun::Options o;
    o.last = last;
    DoorRun run(dir, o);
    ASSERT_EQ(play(run, {{"Use COLOR (Y/N)?", "N\r"}, {"PRESS <ENTER> TO CONTINUE", "\r"}}), "");
    EXPECT_EQ(run.wait_exit(5000), 2) << run.stderr_text();
    EXPECT_NE(run.output().find("Error > "), std::string::npos);
    std::set<std::string> expected = {"DOOR.DEF", "DORINFO1.DEF", "ERRORS.DOR"};
    EXPECT_EQ(entries(dir.work), expected);
    for (const std::string& e : entries(dir.root)) EXPECT_TRUE(e == "work" || e.rfind("door-", 0) == 0) << e;
    EXPECT_FALSE(exists("/etc/passwd.DAT"));
    EXPECT_FALSE(exists("/etc/passwd.dat"));
    EXPECT_FALSE(exists("/tmp/VORMICA-ESCAPE.DAT"));
    EXPECT_FALSE(exists("/tmp/X.DAT"));
  }
}

// At the viewer: a name that would reach outside is refused with the sorry line (a file
// outside that it names is neither shown nor touched), and the session goes on.
TEST(UnsafeNames, AtTheViewer) {
  const std::string names[] = {"../SECRET", "../work/../SECRET", "/etc/passwd", "..\\SECRET", "C:SECRET",
                               std::string(300, 'V')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    TempRoot dir;
    write_file(dir.root + "/SECRET.dat", "the secret\r\n");
    write_file(dir.root + "/SECRET.DAT", "the secret\r\n");
    DoorRun run(dir, {});
    ASSERT_EQ(play(run, {{"Use COLOR (Y/N)?", "N\r"},
                         {"PRESS <ENTER> TO CONTINUE", "\r"},
                         {"Select a Letter:", "B\r"},
                         {"Enter the Last Name of a Caller", name + "\r"},
                         {"isn't available", ""},
                         {"PRESS <ENTER> TO CONTINUE", "\r"},
                         {"Enter the Last Name of a Caller", "Q\r"},
                         {"Select a Letter:", "D\r"}}),
              "");
    EXPECT_EQ(run.wait_exit(5000), 0);
    EXPECT_EQ(run.output().find("the secret"), std::string::npos);
    EXPECT_EQ(read_file(dir.root + "/SECRET.DAT"), "the secret\r\n");
    std::set<std::string> expected = {"DOOR.DEF", "DORINFO1.DEF", "SMITH.DAT"};
    EXPECT_EQ(entries(dir.work), expected);
    for (const std::string& e : entries(dir.root))
      EXPECT_TRUE(e == "work" || e == "SECRET.dat" || e == "SECRET.DAT" || e.rfind("door-", 0) == 0) << e;
    EXPECT_FALSE(exists("/etc/passwd.dat"));
  }
}

// What a profile file holds, control sequences and all, reaches the viewing caller byte for
// byte; on the sysop's screen every such byte is a glyph cell, and no cell is drawn as a
// control character.
TEST(UnsafeBytes, ProfileTextAndTheSysopScreen) {
  const std::string stored[] = {
      "\x1b[2J\x1b[1;1H\x1b]0;owned\x07",
      "Name \x1b[5m\xff\xfe\x80\x9b" "31m colour",
      "tabs\tand\x0b\x0e\x0f shifts",
      "plain text, as typed",
  };
  std::string file;
  for (const auto& l : stored) file += l + "\r\n";
  vormica::testing::FakeWorld w;
  w.standard_setup();
  w.files.put("JONES.DAT", file);
  w.script.line("\rB\rJONES\r");
  w.run();
  std::string sent = w.sent();
  // Each line goes out whole, between its color and the line end (CR, color reset, LF).
  for (const auto& l : stored) EXPECT_NE(sent.find("m" + l + "\r\x1b[0m\n"), std::string::npos) << l;

  // The first line on the sysop's screen: ESC is a glyph cell (code page 437's arrow).
  const vormica::ScreenModel& screen = w.door->term.screen;
  bool esc_cell = false;
  for (int r = 1; r <= vormica::ScreenModel::kRows; ++r)
    for (int c = 1; c <= vormica::ScreenModel::kCols; ++c)
      if (screen.cell(r, c).ch == 0x1b) esc_cell = true;
  EXPECT_TRUE(esc_cell);
  for (int b = 0; b < 256; ++b) {
    if (b == 10 || b == 12 || b == 13 || b == 29) continue;  // the model's own controls
    char32_t u = vormica::cp437_to_unicode(static_cast<unsigned char>(b));
    EXPECT_FALSE(u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) << "byte " << b << " drawn as control";
  }
}

// Control bytes the caller types are not echoed or kept: line input takes 32 to 128 only.
TEST(UnsafeBytes, TypedControlSequencesAreDropped) {
  vormica::testing::FakeWorld w;
  w.standard_setup();
  w.script.line("\rB\r\x1b[2J\x1b]0:x\x07JO\x1b" "NES\r");
  w.run();
  // ESC [ 2 J goes whole; the ESC of ESC ] and of ESC N alone; BEL erases, like backspace.
  EXPECT_EQ(w.door->viewer.view_name, "]0:JONES");
  EXPECT_EQ(w.sent().find("\x1b]0;"), std::string::npos);
  // The only erase-displays sent are the door's own, each right after a clear's form feed.
  std::string sent = w.sent();
  for (size_t at = sent.find("\x1b[2J"); at != std::string::npos; at = sent.find("\x1b[2J", at + 1))
    EXPECT_TRUE(at > 0 && sent[at - 1] == '\f') << at;
}

}  // namespace
