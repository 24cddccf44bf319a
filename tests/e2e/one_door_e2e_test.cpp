// The one-door recipe as a sysop runs it from the README: a working directory with DOOR.DEF
// value 3 SIGNIN and value 4 STDIO, and socat (or systemd-socket-activate standing in for the
// socket unit) starting `vormica auto` for each telnet connection on loopback. Callers are
// inetutils telnet in tmux, as a person types, and scripted sockets. As root the doors run as
// nobody in a directory nobody owns, and root watches them.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/node_run.h"

namespace {

using namespace vormica_nodes;
using vormica::testing::Child;

const char kAskName[] = "ENTER YOUR FIRST AND LAST NAME: ";
const char kBusy[] = "All lines are busy. Please call back later.\r\n";

// The recipe's two ways of accepting calls.
const char* const kTools[] = {"socat", "systemd-socket-activate"};

// The README's set-up of the working directory: the examples' DOOR.DEF (the sysop's name,
// SIGNIN, STDIO) copied in, mode 0640, into a directory of mode 0750, both owned by the
// door's user (`owner`; 0: this user).
void signin_dir(const Scratch& dir, uid_t owner) {
  const std::string example = dir.read(std::string(VORMICA_SOURCE_DIR) + "/packaging/DOOR.DEF");
  ASSERT_EQ(example.rfind("Jane\nSysop\nSIGNIN\nSTDIO\n", 0), 0u) << example;
  dir.put(dir.work + "/DOOR.DEF", example);
  chmod(dir.root.c_str(), 0755);
  ASSERT_EQ(chmod(dir.work.c_str(), 0750), 0);
  ASSERT_EQ(chmod((dir.work + "/DOOR.DEF").c_str(), 0640), 0);
  if (!owner) return;
  ASSERT_EQ(chown(dir.work.c_str(), owner, owner), 0);
  ASSERT_EQ(chown((dir.work + "/DOOR.DEF").c_str(), owner, owner), 0);
}

// Whether a socket listens on the loopback TCP `port`.
bool listening(int port) {
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  for (std::string sl, local, remote, state; tcp >> sl >> local >> remote >> state;) {
    if (local == want && state == "0A") return true;
    std::getline(tcp, sl);  // the rest of the line
  }
  return false;
}

// The recipe's listener on a free port of `first`..`last`, started by sh from the README's
// lines with only the port, the loopback address, the directory, the door and its user (`as`:
// nobody, or 0 for this user) filled in; each test has ports of its own, so that they can run
// at once. Killed with every door it started when it goes.
class Recipe {
 public:
  Recipe(const std::string& tool, const Scratch& dir, uid_t as, int first, int last)
      : port(free_port(first, last)) {
    const std::string door = vormica::testing::door_binary();
    const std::string p = std::to_string(port);
    std::string line;
    if (tool == "socat")
      line = "VORMICA_TELNET=1 socat TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr,fork SYSTEM:'cd " +
             dir.work + " && exec " + door + " auto'" + (as ? ",su=nobody" : "");
    else  // the socket unit: Accept=yes, the connection on standard I/O, User=, WorkingDirectory=
      line = "cd " + dir.work + " && systemd-socket-activate --inetd -a -l 127.0.0.1:" + p +
             " -E VORMICA_TELNET=1 " +
             (as ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "") +
             door + " auto";
    Child::Options o;
    o.argv = {"/bin/sh", "-c", line};
    o.env = vormica::testing::environment_with({{"VORMICA_TELNET", std::nullopt}, {"VORMICA_NODES", std::nullopt}});
    o.own_session = true;
    server = std::make_unique<Child>(o);
    // Until the port listens (a call to find out would start a door): the telnet caller
    // connects once, as a person's telnet does.
    vormica_e2e::eventually([&] { return listening(port); }, std::chrono::milliseconds(kWaitMs));
  }
  ~Recipe() {
    kill(-server->pid(), SIGKILL);
    server->kill_now();
  }
  // A new scripted caller.
  std::unique_ptr<Peer> call() const { return std::make_unique<Peer>(call_port(port)); }
  std::string err() const { return server->err(); }

  int port;
  std::unique_ptr<Child> server;
};

// Runs `body` with a new working directory and listener for each of the recipe's ways of
// accepting calls found on this machine; not run when neither is.
template <typename Body>
void each_recipe(uid_t as, int first, int last, Body body) {
  int ran = 0;
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    if (access(("/usr/bin/" + tool).c_str(), X_OK) != 0) {
      std::printf("not run: no /usr/bin/%s\n", tool.c_str());
      continue;
    }
    Scratch dir;
    signin_dir(dir, as);
    if (::testing::Test::HasFatalFailure()) return;
    Recipe recipe(tool, dir, as, first, last);
    ASSERT_NE(recipe.port, 0);
    body(dir, recipe);
    if (::testing::Test::HasFatalFailure()) return;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "not run: neither socat nor systemd-socket-activate";
}

// Answers each prompt in turn; empty when every one came, else the one that did not.
std::string play(Peer& c, const std::vector<std::pair<std::string, std::string>>& steps) {
  for (const auto& [prompt, reply] : steps) {
    if (!c.until(prompt)) return prompt;
    c.send(reply);
  }
  return "";
}

// A new name's password, twice, and on through the color offer (N) to the main menu.
std::vector<std::pair<std::string, std::string>> registering(const std::string& pw) {
  return {{"NEW PASSWORD: ", pw + "\r"},
          {"PASSWORD AGAIN: ", pw + "\r"},   {"(Y/N)? ", "N\r"},
          {"PRESS <ENTER> TO CONTINUE", "\r"}};
}

// From the main menu, A's questionnaire with all seventeen answers typed ahead, saved.
std::vector<std::pair<std::string, std::string>> saving(const std::string& first) {
  return {{"Select a Letter:", "A\r"},
          {first + ", please answer", kAnswers},
          {first + ", here's what you entered...", ""},
          {"PRESS <ENTER> TO CONTINUE", "\r"}};
}

// The process that holds `path` open (a node's lock); 0 when none does.
pid_t holder(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  while (dirent* e = readdir(proc.get())) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string fds = std::string("/proc/") + e->d_name + "/fd";
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
      if (std::filesystem::read_symlink(fd.path(), ec) == path) return pid;
  }
  return 0;
}

// A tmux pane's rows, trimmed, one line each.
std::string pane(vormica_e2e::TmuxServer& tmux, const std::string& target) {
  std::string s;
  for (const auto& r : tmux.rows(target, true)) s += r + "\n";
  return s;
}

// Waits for `text` in the pane (its trailing blanks are not on a trimmed row).
bool pane_shows(vormica_e2e::TmuxServer& tmux, const std::string& target, std::string text, int ms = kWaitMs) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (pane(tmux, target).find(text) == std::string::npos) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A telnet caller in tmux, typing as a person does and reading the screen.
class TelnetCaller {
 public:
  explicit TelnetCaller(int port) : tmux_("recipe-telnet") {
    // The pane stays after telnet ends, so its last words can be read.
    ok_ = tmux_.start("c", "telnet 127.0.0.1 " + std::to_string(port) + "; sleep 60");
  }
  bool started() const { return ok_; }
  std::string screen() { return pane(tmux_, "c"); }
  bool shows(const std::string& text, int ms = kWaitMs) { return pane_shows(tmux_, "c", text, ms); }
  void keys(const std::vector<std::string>& ks) { tmux_.keys("c", ks); }
  // Types `text` and Enter.
  void type(const std::string& text) {
    if (!text.empty()) tmux_.keys("c", {"-l", text});
    tmux_.keys("c", {"Enter"});
  }
  // Waits for `prompt` on the screen, then types `text`; false when it did not come.
  bool at(const std::string& prompt, const std::string& text) {
    if (!shows(prompt)) return false;
    type(text);
    return true;
  }

 private:
  vormica_e2e::TmuxServer tmux_;
  bool ok_ = false;
};

// Every file of the working directory with its bytes, but the runtime directory and the call
// log (which notes every call, refused ones too).
std::map<std::string, std::string> files(const Scratch& dir) {
  std::map<std::string, std::string> r;
  for (const auto& name : dir.names())
    if (name.rfind("vormica.log", 0) != 0 && name.rfind("vormica.refused.log", 0) != 0)
      r[name] = dir.read(dir.work + "/" + name);
  return r;
}

std::string caller_of(int node, const std::string& name) {
  return running(node) + ", \"caller\": \"" + name + "\"";
}

// Two callers at once under two new names of one last name (one profile file), on two nodes;
// both save, one deletes; a known name with three wrong passwords, and a call cut in the
// middle of the sign-in, change nothing; a door killed with -9 frees its node for the next
// call. Run as root, the doors run as nobody in a directory nobody owns, as a sysop sets it up.
TEST(OneDoor, CallersSignInSaveAndDeleteOnlyTheirOwn) {
  const uid_t as = geteuid() == 0 ? kNobody : 0;
  each_recipe(as, 24700, 24739, [&](const Scratch& dir, const Recipe& recipe) {
    // Ann calls with telnet and is on node 1 before Max calls.
    TelnetCaller ann(recipe.port);
    ASSERT_TRUE(ann.started());
    ASSERT_TRUE(ann.at(kAskName, "ann lee")) << ann.screen() << recipe.err();
    ASSERT_NE(who_until(dir.work, running(1)).find(running(1)), std::string::npos);
    auto max = recipe.call();
    ASSERT_EQ(play(*max, {{kAskName, "MAX LEE\r"}}), "") << max->got << recipe.err();
    ASSERT_TRUE(ann.at("NEW PASSWORD: ", "ann-pass-1")) << ann.screen();
    // A slip put right with Backspace, as a person types.
    ASSERT_TRUE(ann.shows("PASSWORD AGAIN: ")) << ann.screen();
    ann.keys({"-l", "ann-pass-1x"});
    ann.keys({"BSpace"});
    ann.type("");
    ASSERT_EQ(play(*max, registering("max-pass-2")), "") << max->got;
    ASSERT_TRUE(ann.shows("(Y/N)? ")) << ann.screen();
    EXPECT_EQ(ann.screen().find("ann-pass-1"), std::string::npos) << ann.screen();
    EXPECT_NE(ann.screen().find("PASSWORD AGAIN: **********\n"), std::string::npos) << ann.screen();
    ann.type("N");
    ASSERT_TRUE(ann.at("PRESS <ENTER> TO CONTINUE", "")) << ann.screen();
    ASSERT_TRUE(ann.shows("Select a Letter:")) << ann.screen();

    std::string listed = who_until(dir.work, {caller_of(1, "Ann Lee"), caller_of(2, "Max Lee")});
    EXPECT_NE(listed.find(caller_of(1, "Ann Lee")), std::string::npos) << listed;
    EXPECT_NE(listed.find(caller_of(2, "Max Lee")), std::string::npos) << listed;
    // Both save into LEE.DAT; Max's C, Y leaves Ann's block as it was.
    ann.type("A");
    ASSERT_TRUE(ann.at("Ann, please answer", std::string(kAnswers, 0, kAnswers.size() - 1))) << ann.screen();
    ASSERT_TRUE(ann.at("PRESS <ENTER> TO CONTINUE", "")) << ann.screen();
    ASSERT_TRUE(ann.shows("Select a Letter:")) << ann.screen();
    const std::string anns = dir.read(dir.work + "/LEE.DAT");
    ASSERT_NE(anns.find("Ann"), std::string::npos) << anns;
    ASSERT_EQ(play(*max, saving("Max")), "") << max->got;
    ASSERT_TRUE(max->until("Select a Letter:")) << max->got;
    const std::string both = dir.read(dir.work + "/LEE.DAT");
    EXPECT_EQ(both.rfind(anns, 0), 0u);
    EXPECT_NE(both.find("Max", anns.size()), std::string::npos) << both;
    max->send("C\r");
    ASSERT_EQ(play(*max, {{"Delete your profile? (Y/N)", "Y\r"},
                          {"Your Data has been Deleted", ""},
                          {"Select a Letter:", ""}}),
              "")
        << max->got;
    EXPECT_EQ(dir.read(dir.work + "/LEE.DAT"), anns);

    // A known name, three wrong passwords: the call ends, nothing changed.
    const auto before = files(dir);
    auto wrong = recipe.call();
    EXPECT_EQ(play(*wrong, {{kAskName, "Ann Lee\r"},
                            {"PASSWORD: ", "max-pass-2\r"},
                            {"PASSWORD: ", "ann-pass\r"},
                            {"PASSWORD: ", "ANN-PASS-1\r"},
                            {"WRONG PASSWORD THREE TIMES. GOODBYE.", ""}}),
              "")
        << wrong->got;
    EXPECT_TRUE(wrong->closed()) << wrong->got;
    EXPECT_EQ(wrong->got.find("(Y/N)"), std::string::npos);
    EXPECT_EQ(files(dir), before);
    // The refused log says how it ended, and no password is in it.
    std::string log;
    EXPECT_TRUE(vormica_e2e::eventually([&] {
      log = dir.read(dir.work + "/vormica.refused.log");
      return log.find("sign-in-refused") != std::string::npos;
    })) << log;
    log += dir.read(dir.work + "/vormica.log");
    for (const char* pw : {"max-pass-2", "ann-pass", "ANN-PASS-1"}) EXPECT_EQ(log.find(pw), std::string::npos) << log;

    // A call cut during the sign-in of a new name: no trace, and its node is free again.
    auto cut = recipe.call();
    EXPECT_EQ(play(*cut, {{kAskName, "Cut Short\r"}, {"NEW PASSWORD: ", "abcdefgh\r"}, {"PASSWORD AGAIN: ", "abc"}}), "")
        << cut->got;
    EXPECT_NE(who_until(dir.work, running(3)).find(running(3)), std::string::npos);
    cut->hang_up();
    EXPECT_TRUE(vormica_e2e::eventually(
        [&] { return door_command({"who", "-C", dir.work, "--json"}).out.find("\"node\": 3") == std::string::npos; },
        std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(files(dir), before);

    // Ann's door killed with -9: telnet is cut, and the next call takes node 1 as Ann again.
    pid_t door = holder(dir.work + "/.vormica/node-1.lock");
    ASSERT_GT(door, 0);
    ASSERT_EQ(kill(door, SIGKILL), 0);
    EXPECT_TRUE(ann.shows("Connection closed by foreign host.")) << ann.screen();
    auto again = recipe.call();
    EXPECT_EQ(play(*again, {{kAskName, "ann LEE\r"}, {"PASSWORD: ", "ann-pass-1\r"}, {"(Y/N)? ", "N\r"}}), "")
        << again->got;
    listed = who_until(dir.work, {caller_of(1, "Ann Lee"), caller_of(2, "Max Lee")});
    EXPECT_NE(listed.find(caller_of(1, "Ann Lee")), std::string::npos) << listed;
    EXPECT_NE(listed.find(caller_of(2, "Max Lee")), std::string::npos) << listed;
    EXPECT_EQ(dir.read(dir.work + "/LEE.DAT"), anns);
  });
}

// The door's user owns the working directory and runs the doors; root's who lists their
// callers, root's monitor watches one in a terminal, and the door's files are the door's
// user's.
TEST(OneDoor, RootWatchesTheDoorUsersCallers) {
  if (geteuid() != 0) GTEST_SKIP() << "not run: needs root to run the doors as another user";
  each_recipe(kNobody, 24740, 24769, [&](const Scratch& dir, const Recipe& recipe) {
    auto ann = recipe.call();
    ASSERT_TRUE(ann->until(kAskName)) << ann->got << recipe.err();
    ASSERT_NE(who_until(dir.work, running(1)).find(running(1)), std::string::npos);
    auto max = recipe.call();
    ann->send("Ann Lee\r");
    ASSERT_EQ(play(*ann, registering("pw-ann-pass")), "") << ann->got;
    ASSERT_EQ(play(*max, {{kAskName, "Max Lee\r"}}), "") << max->got;
    ASSERT_EQ(play(*max, registering("pw-max-pass")), "") << max->got;
    Outcome table;
    ASSERT_TRUE(vormica_e2e::eventually([&] {
      table = door_command({"who"}, dir.work);
      return table.out.find("   2  Max Lee") != std::string::npos;
    }, std::chrono::milliseconds(kWaitMs))) << table.out << table.err;
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("   1  Ann Lee"), std::string::npos) << table.out;
    for (uid_t who : {uid_t{0}, kNobody}) {  // root, and the door's user
      std::string listed = door_command({"who", "--json"}, dir.work, who).out;
      EXPECT_NE(listed.find(caller_of(1, "Ann Lee")), std::string::npos) << who << listed;
      EXPECT_NE(listed.find(caller_of(2, "Max Lee")), std::string::npos) << who << listed;
    }
    // Root watches Max's node in a terminal, and Ctrl-] leaves the call as it was.
    vormica_e2e::TmuxServer tmux("recipe-monitor");
    ASSERT_TRUE(tmux.start("m", "cd " + dir.work + " && " + vormica::testing::door_binary() +
                                    " monitor 2; echo monitor ended: $?; sleep 30"));
    EXPECT_TRUE(pane_shows(tmux, "m", "Max Lee")) << pane(tmux, "m");
    EXPECT_TRUE(pane_shows(tmux, "m", "Select a Letter:")) << pane(tmux, "m");
    max->send("A\r");
    EXPECT_TRUE(pane_shows(tmux, "m", "Max, please answer")) << pane(tmux, "m");
    tmux.keys("m", {"C-]"});
    EXPECT_TRUE(pane_shows(tmux, "m", "monitor ended: 0")) << pane(tmux, "m");
    EXPECT_TRUE(max->until("Max, please answer")) << max->got;
    for (const char* name : {".vormica", "vormica.callers.d", "vormica.callers.d/names/ANN LEE"}) {
      struct stat st {};
      ASSERT_EQ(stat((dir.work + "/" + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_uid, kNobody) << name;
    }
  });
}

// Thirty-two callers at once, each signing in under a name of their own, each on a node of
// their own and listed by who; a thirty-third is told the lines are busy.
TEST(OneDoor, ThirtyTwoCallersAtOnceEachOnTheirOwnNode) {
  const uid_t as = geteuid() == 0 ? kNobody : 0;
  each_recipe(as, 24770, 24799, [&](const Scratch& dir, const Recipe& recipe) {
    std::vector<std::unique_ptr<Peer>> callers;
    for (int i = 0; i < 32; ++i) callers.push_back(recipe.call());
    // Each signs in as the calls come, in any order: Caller Aa, Caller Ab, ...
    auto name = [](int i) { return std::string("Caller ") + char('A' + i / 26) + char('a' + i % 26); };
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(callers[i]->until(kAskName)) << i << callers[i]->got << recipe.err();
    for (int i = 0; i < 32; ++i) callers[i]->send(name(i) + "\r");
    for (int i = 0; i < 32; ++i) {
      ASSERT_TRUE(callers[i]->until("NEW PASSWORD: ")) << i << callers[i]->got;
      callers[i]->send("password" + std::to_string(i) + "\r");
    }
    for (int i = 0; i < 32; ++i) {
      ASSERT_TRUE(callers[i]->until("PASSWORD AGAIN: ")) << i << callers[i]->got;
      callers[i]->send("password" + std::to_string(i) + "\r");
    }
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(callers[i]->until("(Y/N)? ")) << i << callers[i]->got;
    std::vector<std::string> all;
    for (int i = 0; i < 32; ++i) all.push_back("\"caller\": \"" + name(i) + "\"");
    std::string listed = who_until(dir.work, all);
    for (int node = 1; node <= 32; ++node)
      EXPECT_NE(listed.find(running(node)), std::string::npos) << node << listed;
    for (const auto& who : all) EXPECT_NE(listed.find(who), std::string::npos) << who << listed;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '{'), 32) << listed;
    auto late = recipe.call();
    EXPECT_TRUE(late->until(kBusy)) << late->got;
    EXPECT_TRUE(late->closed()) << late->got;
    EXPECT_TRUE(vormica_e2e::eventually(
        [&] { return dir.read(dir.work + "/vormica.refused.log").find("nodes-busy") != std::string::npos; }))
        << dir.read(dir.work + "/vormica.refused.log");
  });
}

}  // namespace
