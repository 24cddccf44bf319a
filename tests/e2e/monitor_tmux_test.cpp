// The sysop's monitor as a person uses it: the door runs headless on standard I/O with its
// caller on a pseudo-terminal that this test holds; `vormica monitor` runs in a tmux pane of
// 80x25 on a private tmux server, its keys sent with `send-keys` and its screen read with
// `capture-pane`; `vormica who` is run beside them.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e_util.h"

namespace vormica_e2e {
namespace {

const std::string kReset = "\x1b[0m";

// DOOR.SYS of 52 lines for JOHN SMITH at 38400 with ANSI; `snoop` is line 6.
std::string door_sys(const std::string& snoop) {
  std::string t;
  for (int n = 1; n <= 52; ++n) {
    std::string v = "x";
    if (n == 1) v = "COM1:";
    if (n == 2) v = "38400";
    if (n == 3) v = "8";
    if (n == 6) v = snoop;
    if (n == 10) v = "JOHN SMITH";
    if (n == 19) v = "45";
    if (n == 20) v = "GR";
    t += v + "\r\n";
  }
  return t;
}

class Monitor : public ::testing::Test {
 protected:
  // Starts the door for node 1 on the caller's pseudo-terminal, headless, and brings the
  // caller to the menu.
  void start_door(const std::string& snoop = "N") {
    dir_.write("DOOR.DEF", Board::door_def("DOOR.SYS", "STDIO"));
    dir_.write("DOOR.SYS", door_sys(snoop));
    std::string err = aux_.file("door.err");
    int slave = line_.slave_fd();
    door_pid_ = fork();
    ASSERT_GE(door_pid_, 0);
    if (door_pid_ == 0) {
      // The caller's terminal is the door's standard input and output, as a board runs it;
      // standard error goes to a file of the board's.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(e, 2);
      unsetenv("VORMICA_TELNET");
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      std::string bin = door_binary();
      execl(bin.c_str(), bin.c_str(), "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(line_.take_through("PRESS <ENTER> TO CONTINUE")) << visible(line_.pending());
    line_.send("\r");
    caller_through("Select a Letter:" + kReset);
  }

  void TearDown() override {
    tmux_.run({"kill-server"});
    if (door_pid_ > 0 && !door_status_) {
      kill(door_pid_, SIGKILL);
      waitpid(door_pid_, nullptr, 0);
    }
  }

  std::optional<int> door_exit(milliseconds timeout = milliseconds(5000)) {
    auto deadline = Clock::now() + timeout;
    while (!door_status_ && Clock::now() < deadline) {
      int st = 0;
      if (waitpid(door_pid_, &st, WNOHANG) == door_pid_)
        door_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else
        std::this_thread::sleep_for(milliseconds(10));
    }
    return door_status_;
  }

  // `vormica monitor` in its own tmux session `name`; its exit status goes to name.status.
  void start_monitor(const std::string& name, const std::string& node = "1") {
    std::string cmd = "cd " + dir_.path() + " && env TERM=xterm-256color " + door_binary() +
                      " monitor " + node + "; echo $? > " + aux_.file(name + ".status") + "; sleep 30";
    ASSERT_TRUE(tmux_.start(name, cmd));
  }
  std::optional<std::string> monitor_status(const std::string& name) {
    std::optional<std::string> s;
    eventually([&] { return (s = aux_.read(name + ".status")) && !s->empty(); }, milliseconds(5000));
    return s;
  }

  void keys(const std::string& name, std::vector<std::string> ks) {
    ASSERT_TRUE(tmux_.keys(name, std::move(ks)));
  }
  std::vector<std::string> rows(const std::string& name) { return tmux_.rows(name); }
  std::string screen(const std::string& name) { return tmux_.screen(name, name + "'s screen"); }
  bool shows(const std::string& name, std::string_view text) {
    return eventually([&] {
      for (const auto& r : rows(name))
        if (r.find(text) != std::string::npos) return true;
      return false;
    });
  }
  std::string caller_through(std::string_view marker) { return vormica_e2e::caller_through(line_, marker); }
  std::string who(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {door_binary(), "who", "-C", dir_.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_command(argv).value_or("(who failed)");
  }

  ScratchDir dir_, aux_;
  CallerLine line_;
  TmuxServer tmux_{"vormica-mon"};
  pid_t door_pid_ = -1;
  std::optional<int> door_status_;
};

TEST_F(Monitor, WatchChatAndTimeAHeadlessNodeThenDetach) {
  start_door("N");
  // Waiting with its socket and no monitor, the door uses no processor time.
  EXPECT_LT(cpu_over_a_second(door_pid_), 0.05);
  std::string listed = who();
  EXPECT_NE(listed.find("   1  John Smith"), std::string::npos) << listed;
  EXPECT_NE(listed.find("menu"), std::string::npos) << listed;
  std::string json = who({"--json"});
  EXPECT_NE(json.find("\"node\": 1, \"state\": \"running\", \"caller\": \"John Smith\""), std::string::npos) << json;

  start_monitor("m");
  // Snoop is off: the status line and the hint at once, and nothing of the caller's screen.
  ASSERT_TRUE(shows("m", "Node:  1")) << screen("m");
  EXPECT_EQ(rows("m")[24].substr(0, 10), "John Smith");
  EXPECT_EQ(rows("m")[0].substr(0, 39), "SNOOP OFF: F9 shows the caller's screen") << screen("m");
  line_.send("Z\r");
  caller_through("Select a Letter:" + kReset);
  line_.take_all(milliseconds(300));
  EXPECT_FALSE(shows("m", "Select a Letter:")) << screen("m");

  // F9: the caller's screen as it stands, at once (the caller has typed nothing since).
  keys("m", {"F9"});
  ASSERT_TRUE(shows("m", "Select a Letter:")) << screen("m");
  EXPECT_EQ(rows("m")[4].substr(25, 28), "A)  Enter Your Personal Data") << screen("m");
  EXPECT_EQ(rows("m")[24].substr(0, 10), "John Smith");
  EXPECT_EQ(visible(line_.take_all(milliseconds(300))), "") << "F9 sent something to the caller";
  line_.send("Z\r");  // mirrored from now on
  ASSERT_TRUE(shows("m", "Try A, B or C!")) << screen("m");
  caller_through("Select a Letter:" + kReset);

  // F10: both sides' characters on both screens; the caller's Escape ends it.
  keys("m", {"F10"});
  caller_through("Yo!  This is Jim,");
  ASSERT_TRUE(shows("m", "SysOp - Hit ESC to exit chat mode")) << screen("m");
  keys("m", {"-l", "hello caller"});
  caller_through("hello caller");
  line_.send("hi sysop");
  EXPECT_TRUE(shows("m", "hi sysop")) << screen("m");
  EXPECT_TRUE(shows("m", "hello caller")) << screen("m");
  line_.send("\x1b");
  caller_through("Chat mode terminated");
  caller_through("\x1b[10;30H\x1b[0;37;40mSelect a Letter:");  // the screen again, to answer
  std::string chat_who = who();
  EXPECT_NE(chat_who.find("menu"), std::string::npos) << chat_who;

  // F8, answered at the monitor.
  keys("m", {"F8"});
  ASSERT_TRUE(shows("m", "Minutes till user forced off? [")) << screen("m");
  keys("m", {"-l", "10"});
  keys("m", {"Enter"});
  caller_through("YOU MUST BE OFF in 10 minutes!");
  EXPECT_TRUE(shows("m", "YOU MUST BE OFF in 10 minutes!")) << screen("m");
  listed = who();
  EXPECT_TRUE(listed.find("    10 ") != std::string::npos || listed.find("     9 ") != std::string::npos) << listed;

  // Ctrl-] detaches: the monitor ends with 0 and the caller's session goes on.
  // F9 again: the caller's screen goes, the status line and the hint stay.
  keys("m", {"F9"});
  ASSERT_TRUE(eventually([&] {
    auto r = rows("m");
    if (r[0].rfind("SNOOP OFF: F9 shows the caller's screen", 0) != 0 || r[24].rfind("John Smith", 0) != 0)
      return false;
    for (int n = 1; n < 24; ++n)
      if (r[n].find_first_not_of(' ') != std::string::npos) return false;
    return true;
  })) << screen("m");

  keys("m", {"C-]"});
  EXPECT_EQ(monitor_status("m").value_or(""), "0\n") << screen("m");
  EXPECT_LT(cpu_over_a_second(door_pid_), 0.05);
  line_.send("Z\r");
  caller_through("Select a Letter:" + kReset);
  line_.send("D\r");
  EXPECT_EQ(door_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.file(".vormica/node-1.sock")));
  EXPECT_EQ(without_call_log(aux_.read("door.err").value_or("?")), "");
}

// The last row of the monitor's screen that holds `text`, counted from 0; -1 when none does.
int row_of(const std::vector<std::string>& rows, std::string_view text) {
  for (int n = static_cast<int>(rows.size()) - 1; n >= 0; --n)
    if (rows[n].find(text) != std::string::npos) return n;
  return -1;
}

// F7 asks at the monitor first; N keeps the caller on, Y ends the call at once, as a lost
// carrier would: the caller is sent nothing, the door ends with 0, the monitor is told.
TEST_F(Monitor, F7HangsUpTheCallerAfterAsking) {
  start_door("Y");
  start_monitor("m");
  ASSERT_TRUE(shows("m", "Select a Letter:")) << screen("m");
  keys("m", {"F7"});
  ASSERT_TRUE(shows("m", "Hang up on the caller? (Y/N)")) << screen("m");
  keys("m", {"N", "Enter"});
  ASSERT_TRUE(shows("m", "The caller stays on")) << screen("m");
  EXPECT_EQ(visible(line_.take_all(milliseconds(300))), "");
  EXPECT_FALSE(door_exit(milliseconds(100)));

  keys("m", {"F7"});
  ASSERT_TRUE(eventually([&] {
    auto r = rows("m");
    return row_of(r, "Hang up on the caller? (Y/N)") > row_of(r, "The caller stays on");
  })) << screen("m");
  keys("m", {"y", "Enter"});
  EXPECT_EQ(door_exit(), 0);
  EXPECT_EQ(monitor_status("m").value_or(""), "0\n") << screen("m");
  EXPECT_TRUE(shows("m", "node 1: the caller left")) << screen("m");
  EXPECT_EQ(visible(line_.take_all(milliseconds(300))), "");
  const std::string err = aux_.read("door.err").value_or("?");
  EXPECT_EQ(without_call_log(err), "");
  EXPECT_NE(err.find(" ended=sysop-hang-up status=0"), std::string::npos) << err;
}

// After a chat the caller's screen as the chat found it is drawn again, the prompt and the
// reply typed so far where they were, on both screens, and the caller goes on with that reply.
TEST_F(Monitor, AChatEndsWithTheCallersScreenAgain) {
  start_door("Y");
  start_monitor("m");
  ASSERT_TRUE(shows("m", "Select a Letter:")) << screen("m");
  line_.send("b");
  caller_through("b");
  ASSERT_TRUE(shows("m", "Select a Letter:b")) << screen("m");
  keys("m", {"F10"});
  caller_through("Yo!  This is Jim,");
  keys("m", {"-l", "one moment"});
  caller_through("one moment");
  keys("m", {"Escape"});
  caller_through("Chat mode terminated\r" + kReset + "\n" + kReset + "\f\x1b[2J\x1b[H");
  caller_through("\x1b[10;30H\x1b[0;37;40mSelect a Letter:b\x1b[10;47H");
  ASSERT_TRUE(eventually([&] {
    auto r = rows("m");
    return row_of(r, "Chat mode terminated") < 0 && r[9].find("Select a Letter:b") == 29;
  })) << screen("m");
  line_.send("\r");
  caller_through("Enter the Last Name of a Caller");  // the reply was b: the viewer
  ASSERT_TRUE(shows("m", "Enter the Last Name of a Caller")) << screen("m");
}

// The monitor's F8 takes a whole number of minutes, 0 only after a Y; anything else is
// refused there and the caller hears nothing of it.
TEST_F(Monitor, F8AtTheMonitorTakesWholeMinutesOnly) {
  start_door("Y");
  start_monitor("m");
  ASSERT_TRUE(shows("m", "Select a Letter:")) << screen("m");
  const std::string refused = "Minutes must be a whole number from 0 to 9999: nothing changed";
  struct Answer {
    std::vector<std::string> typed;  // after F8, each ended with Enter
    std::string note;                // the last line the monitor shows
  } answers[] = {{{"abc"}, refused}, {{"-5"}, refused}, {{"0", "N"}, "Nothing changed"}};
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.typed[0]);
    keys("m", {"F8"});
    ASSERT_TRUE(shows("m", "Minutes till user forced off? [")) << screen("m");
    for (const std::string& t : a.typed) {
      keys("m", {"-l", "--", t});
      keys("m", {"Enter"});
    }
    ASSERT_TRUE(eventually([&] {
      auto r = rows("m");
      int at = row_of(r, a.typed[0] == "0" ? "End it? (Y/N) N" : "] " + a.typed[0]);
      return at >= 0 && at + 1 < 25 && r[at + 1].rfind(a.note, 0) == 0;
    })) << screen("m");
    EXPECT_EQ(visible(line_.take_all(milliseconds(300))), "");
    std::string json = who({"--json"});
    EXPECT_NE(json.find("\"minutes_left\": 4"), std::string::npos) << json;  // 44 or 45, as before
  }
  // 30: the caller is told, on a line of its own after the prompt that kept the cursor.
  keys("m", {"F8"});
  keys("m", {"-l", "30"});
  keys("m", {"Enter"});
  std::string told = caller_through("YOU MUST BE OFF in 30 minutes!");
  EXPECT_EQ(visible(told), visible("\x1b[37;40m\r" + kReset + "\n\x1b[37;40mYOU MUST BE OFF in 30 minutes!"));
  std::string json = who({"--json"});
  EXPECT_TRUE(json.find("\"minutes_left\": 29") != std::string::npos ||
              json.find("\"minutes_left\": 30") != std::string::npos) << json;
  // 0, then Y: the call ends as the time allowance does.
  keys("m", {"F8"});
  keys("m", {"-l", "0"});
  keys("m", {"Enter"});
  ASSERT_TRUE(shows("m", "0 minutes ends the call now. End it? (Y/N)")) << screen("m");
  keys("m", {"Y", "Enter"});
  caller_through("YOU MUST BE OFF in 0 minutes!");
  caller_through("Your time in this door is up. Returning you to the BBS.");
  EXPECT_EQ(door_exit(), 0);
  EXPECT_EQ(monitor_status("m").value_or(""), "0\n") << screen("m");
}

TEST_F(Monitor, ASecondMonitorWatchesAndBothAreToldWhenTheDoorEnds) {
  start_door("Y");
  start_monitor("m1");
  // Snooping from the drop file: the screen as it stands is there at once.
  ASSERT_TRUE(shows("m1", "Select a Letter:")) << screen("m1");
  start_monitor("m2");
  ASSERT_TRUE(shows("m2", "WATCH ONLY")) << screen("m2");
  EXPECT_TRUE(shows("m2", "Select a Letter:")) << screen("m2");
  keys("m2", {"F10"});  // not the door's: no chat
  line_.send("D\r");
  EXPECT_EQ(door_exit(), 0);
  EXPECT_EQ(line_.take_all().find("Yo!"), std::string::npos);
  for (const std::string name : {"m1", "m2"}) {
    EXPECT_EQ(monitor_status(name).value_or(""), "0\n") << screen(name);
    EXPECT_TRUE(shows(name, "node 1: the caller left")) << screen(name);
  }
}

// A listing whose pages the caller answers at once: the monitor follows it at its own pace
// and, once the listing ends, shows the caller's last page and the prompt under it.
TEST_F(Monitor, AListingAnsweredAtOnceEndsOnTheMonitorAsForTheCaller) {
  std::string file;
  for (int i = 1; i <= 300; ++i) file += "listed line " + std::to_string(i) + "\r\n";
  dir_.write("SMITH.DAT", file);
  start_door("Y");
  start_monitor("m");
  ASSERT_TRUE(shows("m", "Select a Letter:")) << screen("m");
  line_.send("B\r");
  caller_through("(Q)uit :");
  line_.send("SMITH\r");
  int pages = 0;
  for (;;) {
    auto got = line_.take_through("[E] to end ", milliseconds(2000));
    if (!got) break;
    ASSERT_LT(++pages, 20) << visible(line_.pending());
    line_.send("\r");
  }
  EXPECT_GE(pages, 12);
  EXPECT_NE(line_.pending().find("PRESS <ENTER> TO CONTINUE"), std::string::npos) << visible(line_.pending());
  ASSERT_TRUE(shows("m", "PRESS <ENTER> TO CONTINUE")) << screen("m");
  EXPECT_TRUE(shows("m", "listed line 300")) << screen("m");
  EXPECT_TRUE(shows("m", "listed line 290")) << screen("m");
}

TEST_F(Monitor, TheDoorKilledLeavesAStaleSocketThatWhoRemoves) {
  start_door("Y");
  start_monitor("m");
  ASSERT_TRUE(shows("m", "Select a Letter:")) << screen("m");
  kill(door_pid_, SIGKILL);
  door_exit();
  EXPECT_EQ(monitor_status("m").value_or(""), "0\n") << screen("m");
  EXPECT_TRUE(shows("m", "node 1: the door has gone")) << screen("m");
  ASSERT_TRUE(std::filesystem::exists(dir_.file(".vormica/node-1.sock")));
  std::string listed = who();
  EXPECT_NE(listed.find("stale"), std::string::npos) << listed;
  EXPECT_FALSE(std::filesystem::exists(dir_.file(".vormica/node-1.sock")));
  EXPECT_EQ(who(), "No node is running.\n");
}

TEST_F(Monitor, DotVormicaThatIsAFileMeansNoMonitorAndOneNotice) {
  dir_.write(".vormica", "not a directory");
  start_door("N");
  line_.send("Z\r");
  std::string got = caller_through("Select a Letter:" + kReset);
  EXPECT_EQ(got.find("vormica:"), std::string::npos);
  line_.send("D\r");
  EXPECT_EQ(door_exit(), 0);
  std::string err = aux_.read("door.err").value_or("");
  EXPECT_EQ(without_call_log(err), "vormica: .vormica is not a directory of this user's: no monitor for this node\n");
  EXPECT_EQ(*dir_.read(".vormica"), "not a directory");
}

}  // namespace
}  // namespace vormica_e2e
