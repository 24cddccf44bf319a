// The caller's side of the built door in a terminal of today: the door runs on standard I/O,
// as a board runs it, in a tmux pane of 80x25 on a private tmux server, so tmux is the caller's
// terminal. Keys go in with `tmux send-keys` (Backspace as tmux sends it, DEL); the caller's
// screen is read with `capture-pane`.
#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

namespace vormica_e2e {
namespace {

class CallerTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("DOOR.DEF", Board::door_def("DORINFO1.DEF", "STDIO"));
    dir_.write("DORINFO1.DEF", Board::dorinfo("2"));
    std::string cmd = "cd " + dir_.path() + " && env -u VORMICA_TELNET " + door_binary() +
                      "; echo $? > " + aux_.file("status");
    ASSERT_TRUE(tmux_.start("door", cmd));
  }

  void keys(std::vector<std::string> ks) { ASSERT_TRUE(tmux_.keys("door", std::move(ks))); }
  // The caller's screen, 25 rows, trailing blanks trimmed.
  std::vector<std::string> rows() { return tmux_.rows("door", /*trim=*/true); }
  std::string screen() { return tmux_.screen("door", "the caller's screen"); }
  bool row_is(int n, std::string_view text) { return rows()[n - 1] == text; }

  ScratchDir dir_, aux_;
  TmuxServer tmux_{"vormica-caller"};
};

// The menu after the splash, alone on a cleared screen; a Backspace typed at its question.
TEST_F(CallerTerminal, ScreensClearAndBackspaceErases) {
  const std::string press_enter = std::string(26, ' ') + "PRESS <ENTER> TO CONTINUE";
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : rows())
      if (r == press_enter) return true;
    return false;
  }, milliseconds(5000))) << screen();

  keys({"Enter"});
  const std::string prompt = std::string(29, ' ') + "Select a Letter:";
  ASSERT_TRUE(eventually([&] { return row_is(10, prompt); })) << screen();
  // Only the menu is on the screen: every row of the splash was cleared.
  std::vector<std::string> menu(25);
  menu[1] = std::string(29, ' ') + "The Vormica";
  menu[4] = std::string(25, ' ') + "A)  Enter Your Personal Data";
  menu[5] = std::string(25, ' ') + "B)  View Other Callers Data";
  menu[6] = std::string(25, ' ') + "C)  Delete Your Old Data";
  menu[7] = std::string(25, ' ') + "D)  Return to the BBS";
  menu[9] = prompt;
  EXPECT_EQ(rows(), menu) << screen();

  // x, Backspace (tmux sends DEL), C: the reply is C, which asks before deleting anything.
  keys({"x"});
  ASSERT_TRUE(eventually([&] { return row_is(10, prompt + "x"); })) << screen();
  keys({"BSpace"});
  ASSERT_TRUE(eventually([&] { return row_is(10, prompt); })) << screen();
  keys({"C", "Enter"});
  ASSERT_TRUE(eventually([&] {
    return row_is(20, std::string(26, ' ') + "Delete your profile? (Y/N)");
  })) << screen();
  EXPECT_EQ(rows()[9], prompt + "C") << screen();

  keys({"N", "Enter"});
  ASSERT_TRUE(eventually([&] { return row_is(10, prompt) && rows()[19].empty(); })) << screen();
  keys({"D", "Enter"});
  ASSERT_TRUE(eventually([&] { return aux_.read("status").value_or("") != ""; }, milliseconds(5000)))
      << "the door did not end after D\n" << screen();
  EXPECT_EQ(*aux_.read("status"), "0\n");
}

// E at the listing's more-prompt ends the listing and erases the prompt with what was typed
// after it: the caller's screen keeps the listed lines and the pause under them.
TEST_F(CallerTerminal, EAtTheMorePromptErasesIt) {
  std::string profile;
  for (int n = 1; n <= 40; ++n) profile += "Line " + std::to_string(n) + " of the profile\r\n";
  dir_.write("JONES.DAT", profile);
  const std::string press_enter = std::string(26, ' ') + "PRESS <ENTER> TO CONTINUE";
  ASSERT_TRUE(eventually([&] { return rows()[23] == press_enter; }, milliseconds(5000))) << screen();
  keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return rows()[9].find("Select a Letter:") != std::string::npos; })) << screen();
  keys({"B", "Enter"});
  ASSERT_TRUE(eventually([&] { return screen().find("(Q)uit :") != std::string::npos; })) << screen();
  keys({"-l", "jones"});
  keys({"Enter"});
  const std::string more = "[ENTER] to continue, [E] to end";
  ASSERT_TRUE(eventually([&] { return screen().find(more) != std::string::npos; })) << screen();
  keys({"E", "Enter"});
  ASSERT_TRUE(eventually([&] { return rows()[23] == press_enter; })) << screen();
  std::vector<std::string> r = rows();
  EXPECT_EQ(screen().find("[ENTER] to"), std::string::npos) << screen();
  // The listed lines stay, the last one just above the erased prompt's row.
  int last = -1;
  for (int n = 0; n < 25; ++n)
    if (r[n].rfind("Line ", 0) == 0) last = n;
  ASSERT_GE(last, 0) << screen();
  for (int n = last + 1; n < 23; ++n) EXPECT_EQ(r[n], "") << screen();
  EXPECT_EQ(screen().find("Line 40 "), std::string::npos) << screen();  // the listing ended
  keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return rows()[9].find("Select a Letter:") != std::string::npos; })) << screen();
  keys({"D", "Enter"});
  ASSERT_TRUE(eventually([&] { return aux_.read("status").value_or("") != ""; }, milliseconds(5000))) << screen();
  EXPECT_EQ(*aux_.read("status"), "0\n");
}

}  // namespace
}  // namespace vormica_e2e
