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
  // The status line at once; then what the caller sees from now on.
  ASSERT_TRUE(shows("m", "Node:  1")) << screen("m");
  EXPECT_EQ(rows("m")[24].substr(0, 10), "John Smith");
  line_.send("Z\r");
  caller_through("Select a Letter:" + kReset);
  ASSERT_TRUE(shows("m", "Select a Letter:")) << screen("m");
  EXPECT_TRUE(shows("m", "A)  Enter Your Personal Data")) << screen("m");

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
