// A caller on a UTF-8 terminal of today: the door runs on standard I/O in a tmux pane of a
// private tmux server whose locale is UTF-8, told by BBSDEV.DRP that the caller speaks UTF-8.
// The caller's name and a profile file in CP437 show as the right letters, and a name typed in
// UTF-8 finds that profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "e2e/e2e_util.h"

namespace vormica_e2e {
namespace {

class Utf8Caller : public ::testing::Test {
 protected:
  void SetUp() override {
    // tmux reads and shows the pane as UTF-8 under a UTF-8 locale (the door never looks).
    ::setenv("LC_ALL", "C.UTF-8", 1);
    dir_.write("DOOR.DEF", Board::door_def("BBSDEV.DRP", "STDIO"));
    dir_.write("BBSDEV.DRP",
               "1.0\r\nstdio\r\n\r\nJ\xc3\xbcrgen M\xc3\xbcller\r\n42\r\n80\r\n25\r\nY\r\nN\r\n\r\n"
               "\r\nUTF-8\r\nde-DE\r\nBoard 1.0\r\nThe Board\r\nJim Sysop\r\n30\r\n1\r\nN\r\n");
    dir_.write("M\x81LLER.DAT", "Data Profile for J\x81rgen M\x81ller \xc9\xcd\xbb\r\n");
    std::string cmd = "cd " + dir_.path() + " && env -u VORMICA_TELNET -u LC_ALL LANG=C " +
                      door_binary() + "; echo $? > " + aux_.file("status");
    ASSERT_TRUE(tmux_.start("door", cmd));
  }
  void TearDown() override { ::unsetenv("LC_ALL"); }

  void keys(std::vector<std::string> ks) { ASSERT_TRUE(tmux_.keys("door", std::move(ks))); }
  std::vector<std::string> rows() { return tmux_.rows("door", /*trim=*/true); }
  std::string screen() { return tmux_.screen("door", "the caller's screen"); }
  bool shows(std::string_view text) {
    for (const auto& r : rows())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

  // Past the splash and the menu, to the viewer's question.
  void to_the_viewer() {
    ASSERT_TRUE(eventually([&] { return shows("PRESS <ENTER> TO CONTINUE"); }, milliseconds(5000)))
        << screen();
    keys({"Enter"});
    ASSERT_TRUE(eventually([&] { return shows("Select a Letter:"); })) << screen();
    keys({"B", "Enter"});
    ASSERT_TRUE(eventually([&] { return shows("(Q)uit :"); })) << screen();
  }

  ScratchDir dir_, aux_;
  TmuxServer tmux_{"charset-utf8"};
};

TEST_F(Utf8Caller, SeesAndTypesTheRightLetters) {
  ASSERT_NO_FATAL_FAILURE(to_the_viewer());
  ASSERT_TRUE(tmux_.run({"send-keys", "-t", "door", "-l", "m\xc3\xbcller"}).has_value());
  ASSERT_TRUE(eventually([&] { return shows("(Q)uit :m\xc3\xbcller"); })) << "the echo\n" << screen();
  keys({"Enter"});
  ASSERT_TRUE(eventually([&] {
    return shows("Data Profile for J\xc3\xbcrgen M\xc3\xbcller \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97");
  })) << screen();
  keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return shows("Select a Letter:"); })) << screen();
  keys({"D", "Enter"});
  ASSERT_TRUE(eventually([&] { return aux_.read("status").value_or("") != ""; }, milliseconds(5000)))
      << "the door did not end after D\n" << screen();
  EXPECT_EQ(*aux_.read("status"), "0\n");
  EXPECT_EQ(*dir_.read("M\x81LLER.DAT"), "Data Profile for J\x81rgen M\x81ller \xc9\xcd\xbb\r\n");
}

// The pane is the caller's pseudo-terminal: its window size is the screen, and a window made
// taller at a more-prompt gives the next page its rows. The profile lists L1, L2, ...
TEST_F(Utf8Caller, APaneResizedMidListingGetsLongerPages) {
  std::string lines;
  for (int i = 1; i <= 150; ++i) lines += "L" + std::to_string(i) + "\r\n";
  dir_.write("LONG.DAT", lines);
  const std::string prompt = "[ENTER] to continue, [E] to end";
  // The number of the listed line just above the more-prompt on the screen.
  auto line_above_prompt = [&]() -> int {
    auto out = tmux_.run({"capture-pane", "-p", "-t", "door"});
    if (!out) return 0;
    std::istringstream s(*out);
    std::string previous;
    for (std::string l; std::getline(s, l); previous = l)
      if (l.starts_with(prompt) && previous.starts_with("L")) return std::stoi(previous.substr(1));
    return 0;
  };
  ASSERT_NO_FATAL_FAILURE(to_the_viewer());
  keys({"long", "Enter"});
  int first = 0;
  ASSERT_TRUE(eventually([&] { return (first = line_above_prompt()) > 0; })) << screen();
  ASSERT_TRUE(tmux_.run({"resize-window", "-t", "door", "-x", "80", "-y", "40"}).has_value());
  auto size = tmux_.run({"display-message", "-p", "-t", "door", "#{pane_height}"});
  ASSERT_EQ(size.value_or(""), "40\n");
  keys({"Enter"});
  int second = 0;
  ASSERT_TRUE(eventually([&] { return (second = line_above_prompt()) > first; })) << screen();
  EXPECT_EQ(second - first, 39) << "a page of 40 rows less the prompt's";
  keys({"E", "Enter"});
  ASSERT_TRUE(eventually([&] { return shows("PRESS <ENTER> TO CONTINUE"); })) << screen();
  keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return shows("Select a Letter:"); })) << screen();
  keys({"D", "Enter"});
  ASSERT_TRUE(eventually([&] { return aux_.read("status").value_or("") != ""; }, milliseconds(5000)))
      << screen();
}

}  // namespace
}  // namespace vormica_e2e
