// The sysop's side of the built door, in a real terminal: the door runs in a tmux pane of 80x25
// on a private tmux server, the caller on a pseudo-terminal line that this test holds. The
// sysop's keys go in with `tmux send-keys`; the sysop's screen is read with `capture-pane`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "e2e/e2e_util.h"

namespace vormica_e2e {
namespace {

const std::string kReset = "\x1b[0m";
const std::string kPressEnter = "PRESS <ENTER> TO CONTINUE";

// One unpositioned request that ends its line, in ANSI mode, in a color without bright.
std::string line_req(int fg, std::string_view text) {
  return "\x1b[3" + std::to_string(fg) + ";40m" + std::string(text) + "\r" + kReset + "\n";
}

// One cell of the captured screen: its character and its colors (-1 = the terminal's default;
// 0-15 the sixteen colors, bright ones 8-15).
struct Cell {
  std::string ch = " ";
  int fg = -1, bg = -1;
  bool bold = false;
};
using Grid = std::vector<std::vector<Cell>>;

void apply_sgr(const std::vector<int>& ps, Cell& pen) {
  if (ps.empty()) {
    pen = Cell{};
    return;
  }
  for (size_t i = 0; i < ps.size(); ++i) {
    int p = ps[i];
    if (p == 0) pen = Cell{};
    else if (p == 1) pen.bold = true;
    else if (p == 22) pen.bold = false;
    else if (p >= 30 && p <= 37) pen.fg = p - 30;
    else if (p == 39) pen.fg = -1;
    else if (p >= 40 && p <= 47) pen.bg = p - 40;
    else if (p == 49) pen.bg = -1;
    else if (p >= 90 && p <= 97) pen.fg = p - 90 + 8;
    else if (p >= 100 && p <= 107) pen.bg = p - 100 + 8;
    else if ((p == 38 || p == 48) && i + 2 < ps.size() && ps[i + 1] == 5) {
      (p == 38 ? pen.fg : pen.bg) = ps[i + 2];
      i += 2;
    } else if ((p == 38 || p == 48) && i + 4 < ps.size() && ps[i + 1] == 2) {
      i += 4;  // direct colors are not used by the door
    }
  }
}

// The cells of `capture-pane -p -e -N` output. Attributes carry on across line ends.
Grid parse_capture(std::string_view s) {
  Grid g(1);
  Cell pen;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 27 && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      std::vector<int> ps;
      int cur = -1;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
        if (s[j] == ';') {
          ps.push_back(cur < 0 ? 0 : cur);
          cur = -1;
        } else {
          cur = (cur < 0 ? 0 : cur * 10) + (s[j] - '0');
        }
        ++j;
      }
      if (cur >= 0) ps.push_back(cur);
      if (j < s.size() && s[j] == 'm') apply_sgr(ps, pen);
      i = j + 1;
    } else if (c == 27) {
      i += 2;
    } else if (c == '\n') {
      g.emplace_back();
      ++i;
    } else {
      size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      Cell cell = pen;
      cell.ch = std::string(s.substr(i, len));
      g.back().push_back(cell);
      i += len;
    }
  }
  return g;
}

bool light_cyan(const Cell& c) { return c.fg == 14 || (c.fg == 6 && c.bold); }

std::string hms_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}
int seconds_of(const std::string& hms) {
  return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 + std::stoi(hms.substr(6, 2));
}

class SysopConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("DOOR.DEF", Board::door_def());
    dir_.write("DORINFO1.DEF", Board::dorinfo("2"));
    started_at_ = hms_now();
    std::string door = "sh -c 'echo $$ > " + aux_.file("pid") + "; exec env -u VORMICA_TELNET VORMICA_COM1=" +
                       line_.slave_path() + " TERM=xterm-256color " + door_binary() + "'";
    std::string cmd = "cd " + dir_.path() + " && " + door + "; echo $? > " + aux_.file("status");
    ASSERT_TRUE(tmux_.start("door", cmd, pane_rows()));
    // The splash screen reaches the caller and the sysop's screen. Its pause is on row 24, and
    // the line end there scrolls the text area: the sysop sees it on row 23. A shorter
    // terminal shows the rows above the cursor's, the first of them hidden.
    const int hidden = 25 - std::min(pane_rows(), 25);
    ASSERT_TRUE(line_.take_through(kPressEnter + "\r" + kReset + "\n")) << visible(line_.pending());
    ASSERT_TRUE(eventually([&] { return row(23 - hidden).find(kPressEnter) == 26; })) << screen();
    if (hidden == 0) {
      ASSERT_EQ(row(1).find("Vormica"), 30u) << screen();
    }
  }
  virtual int pane_rows() const { return 25; }

  void TearDown() override {
    tmux_.run({"kill-server"});
    // The door is the pane's process, not ours: make sure it did not outlive the pane.
    if (pid_t p = door_pid(); p > 0) {
      if (!eventually([&] { return kill(p, 0) != 0; }, milliseconds(3000))) {
        ADD_FAILURE() << "the door outlived its terminal";
        kill(p, SIGKILL);
      }
    }
  }

  pid_t door_pid() {
    auto pid = aux_.read("pid");
    return pid && !pid->empty() ? std::stoi(*pid) : -1;
  }

  std::optional<std::string> tmux(std::vector<std::string> args) { return tmux_.run(std::move(args)); }
  void keys(std::vector<std::string> ks) { ASSERT_TRUE(tmux_.keys("door", std::move(ks))); }
  // The sysop's screen as text, 25 rows.
  std::vector<std::string> rows() { return tmux_.rows("door"); }
  std::string row(int n) { return rows()[n - 1]; }  // n counted from 1
  std::string screen() { return tmux_.screen("door", "the sysop's screen"); }
  bool screen_has(std::string_view text) {
    for (const auto& r : rows())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  Grid grid() {
    auto out = tmux({"capture-pane", "-p", "-e", "-N", "-t", "door"});
    return out ? parse_capture(*out) : Grid{};
  }

  std::string caller_through(std::string_view marker) { return vormica_e2e::caller_through(line_, marker); }

  // The caller leaves with D from the menu (`at_menu`) or from the splash screen's pause; the
  // door must end with status 0.
  void caller_leaves(bool at_menu) {
    if (!at_menu) {
      line_.send("\r");
      caller_through("Select a Letter:" + kReset);
    }
    line_.send("D\r");
    ASSERT_TRUE(eventually([&] { return aux_.read("status").value_or("") != ""; }, milliseconds(5000)))
        << "the door did not end after D\n" << screen();
    EXPECT_EQ(*aux_.read("status"), "0\n");
  }

  ScratchDir dir_, aux_;
  CallerLine line_;
  std::string started_at_;
  TmuxServer tmux_{"vormica-e2e"};
};

TEST_F(SysopConsole, StatusLineOnRow25InLightCyanOnBlue) {
  std::string bar = row(25);
  std::string seen_at = hms_now();
  ASSERT_EQ(bar.substr(0, 11), "John Smith ") << screen();
  EXPECT_EQ(bar.substr(10, 44), std::string(44, ' ')) << bar;
  EXPECT_EQ(bar.substr(54, 8), "Node:  1") << bar;  // "Node: " at column 55, node " 1"
  EXPECT_EQ(bar.substr(62, 7), std::string(7, ' ')) << bar;
  // The logon time at column 70: the time the session opened, hh:mm:ss.
  ASSERT_GE(bar.size(), 77u) << bar;
  std::string logon = bar.substr(69, 8);
  ASSERT_TRUE(logon[2] == ':' && logon[5] == ':' && std::isdigit(logon[0]) && std::isdigit(logon[7])) << bar;
  int after_start = (seconds_of(logon) - seconds_of(started_at_) + 86400) % 86400;
  int before_seen = (seconds_of(seen_at) - seconds_of(logon) + 86400) % 86400;
  EXPECT_LE(after_start, 30) << "logon " << logon << ", door started " << started_at_;
  EXPECT_LE(before_seen, 30) << "logon " << logon << ", seen " << seen_at;

  Grid g = grid();
  ASSERT_GE(g.size(), 25u);
  std::vector<Cell> cells = g[24];
  cells.resize(80);
  for (int col = 1; col <= 78; ++col) {
    const Cell& c = cells[col - 1];
    EXPECT_EQ(c.bg, 4) << "column " << col << " '" << c.ch << "' is not on blue";
    if (c.ch != " ") {
      EXPECT_TRUE(light_cyan(c)) << "column " << col << " '" << c.ch << "' fg " << c.fg;
    }
  }
  for (int col = 79; col <= 80; ++col) EXPECT_NE(cells[col - 1].bg, 4) << "column " << col << " was written";
  // The text area is light grey (or bright) on black, not the bar's colors.
  std::vector<Cell> prompt = g[22];
  prompt.resize(80);
  EXPECT_NE(prompt[26].bg, 4);

  caller_leaves(false);
}

// A 24-row terminal: the status line on its last row, and above it the text rows around the
// cursor, so that the caller's line being typed is always in sight.
class ShortSysopConsole : public SysopConsole {
 protected:
  int pane_rows() const override { return 24; }
};

TEST_F(ShortSysopConsole, StatusLineOnTheLastRowAndTheTextAroundTheCursor) {
  ASSERT_TRUE(eventually([&] { return row(24).rfind("John Smith ", 0) == 0; })) << screen();
  EXPECT_EQ(row(24).substr(54, 8), "Node:  1") << screen();
  Grid g = grid();
  ASSERT_GE(g.size(), 24u);
  EXPECT_EQ(g[23][0].bg, 4) << "the status line is not in its colors";
  // The menu clears the screen and asks on row 10: rows 1 to 23 show the text area's first
  // ones again, the status line stays.
  line_.send("\r");
  caller_through("Select a Letter:" + kReset);
  ASSERT_TRUE(eventually([&] { return row(10).find("Select a Letter:") == 29; })) << screen();
  EXPECT_EQ(row(2).find("The Vormica"), 29u) << screen();
  EXPECT_EQ(row(24).rfind("John Smith ", 0), 0u) << screen();
  caller_leaves(true);
}

TEST_F(SysopConsole, F9SwitchesSnoopingOffAndOn) {
  // Off: the text area is cleared but for the hint; the status line stays.
  keys({"F9"});
  const std::string hint = "SNOOP OFF: F9 shows the caller's screen";
  ASSERT_TRUE(eventually([&] {
    auto r = rows();
    if (r[0].rfind(hint, 0) != 0 || r[24].rfind("John Smith", 0) != 0) return false;
    for (int n = 1; n < 24; ++n)
      if (!r[n].empty()) return false;
    return true;
  })) << "F9 did not clear the screen\n" << screen();

  // Snooping off: the caller's menu is not mirrored.
  line_.send("\r");
  caller_through("Select a Letter:" + kReset);
  line_.take_all(milliseconds(300));
  EXPECT_EQ(row(1).rfind(hint, 0), 0u) << screen();
  for (int n = 2; n <= 24; ++n) EXPECT_EQ(row(n), "") << screen();

  // On: the caller's screen as it stands, at once, with the status line.
  keys({"F9"});
  ASSERT_TRUE(eventually([&] { return row(10).find("Select a Letter:") != std::string::npos; })) << screen();
  EXPECT_EQ(row(5).substr(25), "A)  Enter Your Personal Data") << screen();
  EXPECT_EQ(row(25).substr(54, 8), "Node:  1");
  EXPECT_FALSE(screen_has(hint)) << screen();
  EXPECT_EQ(visible(line_.take_all(milliseconds(300))), "") << "F9 sent something to the caller";

  // And what the caller gets from now on is mirrored.
  line_.send("Z\r");
  ASSERT_TRUE(eventually([&] { return screen_has("Try A, B or C!"); })) << screen();
  caller_through("Select a Letter:" + kReset);

  caller_leaves(true);
}

TEST_F(SysopConsole, F8SetsTheMinutesAndTellsTheCaller) {
  keys({"F8"});
  const std::string ask = "Minutes till user forced off? [";
  ASSERT_TRUE(eventually([&] { return screen_has(ask); })) << screen();
  std::string prompt_row;
  for (const auto& r : rows())
    if (r.find(ask) != std::string::npos) prompt_row = r.substr(r.find(ask) + ask.size());
  // DOOR.DEF gives 60 minutes, counted from the session's opening a moment ago.
  EXPECT_TRUE(prompt_row == " 59 ]" || prompt_row == " 60 ]") << prompt_row;
  EXPECT_EQ(visible(line_.take_all(milliseconds(300))), "") << "the prompt went to the caller";
  // The prompt waits for the sysop's line without spinning.
  double cpu = cpu_over_a_second(door_pid());
  EXPECT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.2) << "seconds of processor time in one second at the F8 prompt";

  keys({"1", "0"});
  ASSERT_TRUE(eventually([&] { return screen_has(ask + prompt_row + " 10"); })) << screen();
  keys({"Enter"});
  std::string told = line_req(6, "YOU MUST BE OFF in 10 minutes!") +
                     line_req(6, "Please complete what you are doing within that time") + line_req(6, "");
  EXPECT_EQ(visible(caller_through(told)), visible(told));
  ASSERT_TRUE(eventually([&] { return screen_has("YOU MUST BE OFF in 10 minutes!"); })) << screen();

  // The new figure holds: F8 again offers what is left of the ten minutes; Enter alone there
  // changes nothing and tells the caller nothing.
  keys({"F8"});
  ASSERT_TRUE(eventually([&] {
    return screen_has(ask + " 9 ]") || screen_has(ask + " 10 ]");
  })) << screen();
  keys({"Enter"});
  EXPECT_EQ(visible(line_.take_all(milliseconds(500))), "");

  caller_leaves(false);
}

struct ChatEnd {
  const char* name;
  bool caller_ends;
};

class SysopChat : public SysopConsole, public ::testing::WithParamInterface<ChatEnd> {};

void PrintTo(const ChatEnd& c, std::ostream* os) { *os << c.name; }

TEST_P(SysopChat, F10ChatShowsBothSidesAndEscapeEndsIt) {
  keys({"F10"});
  // Two empty lines and the greeting, in the color in force at the pause.
  std::string hello = line_req(6, "") + line_req(6, "") + line_req(6, "Yo!  This is Jim,");
  EXPECT_EQ(visible(caller_through(hello)), visible(hello));
  ASSERT_TRUE(eventually([&] { return screen_has("SysOp - Hit ESC to exit chat mode"); })) << screen();
  ASSERT_TRUE(eventually([&] { return screen_has("Yo!  This is Jim,"); })) << screen();

  // The chat waits on both sides without spinning.
  double cpu = cpu_over_a_second(door_pid());
  EXPECT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.2) << "seconds of processor time in one second of chat";

  // The caller types: the sysop sees it, and the caller gets the echo.
  line_.send("hi");
  EXPECT_EQ(visible(caller_through("hi")), "hi");
  ASSERT_TRUE(eventually([&] { return screen_has("hi"); })) << screen();

  // The sysop types: the caller gets exactly those bytes.
  keys({"y", "o"});
  EXPECT_EQ(visible(caller_through("yo")), "yo");
  ASSERT_TRUE(eventually([&] { return screen_has("hiyo"); })) << screen();

  // Enter from either side: CR LF to the caller, a new row for the sysop.
  line_.send("\r");
  EXPECT_EQ(visible(caller_through("\r\n")), visible("\r\n"));
  keys({"o", "k", "Enter"});
  EXPECT_EQ(visible(caller_through("ok\r\n")), visible("ok\r\n"));
  ASSERT_TRUE(eventually([&] {
    auto r = rows();
    for (size_t i = 0; i + 1 < r.size(); ++i)
      if (r[i] == "hiyo" && r[i + 1] == "ok") return true;
    return false;
  })) << screen();

  if (GetParam().caller_ends) {
    line_.send("\x1b");
  } else {
    keys({"Escape"});
  }
  // An empty line, the end of chat, and the screen the chat found drawn again over it: the
  // splash screen, its pause where it was (bright), the cursor below it.
  std::string bye = line_req(6, "") + line_req(6, "Chat mode terminated") + kReset + "\f\x1b[2J\x1b[H";
  EXPECT_EQ(visible(caller_through(bye)), visible(bye));
  std::string back = line_.take_all(milliseconds(300));
  EXPECT_NE(back.find("\x1b[23;27H\x1b[0;36;40;1m" + kPressEnter), std::string::npos) << visible(back);
  EXPECT_TRUE(back.ends_with(kReset + "\x1b[24;1H")) << visible(back);
  ASSERT_TRUE(eventually([&] { return !screen_has("Chat mode terminated") && row(23).find(kPressEnter) == 26; }))
      << screen();
  EXPECT_EQ(row(1).find("Vormica"), 30u) << screen();

  // The door goes on where it was: the splash screen's pause.
  caller_leaves(false);
}

INSTANTIATE_TEST_SUITE_P(Cases, SysopChat,
                         ::testing::Values(ChatEnd{"SysopPressesEscape", false},
                                           ChatEnd{"CallerSendsEscape", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vormica_e2e
