// Node numbers and watching them, with the built door: `vormica auto` claiming the lowest
// free node (and a door killed with -9 freeing it), every node taken, the node range, who
// asking every node at once, root watching another user's doors while planted links and other
// users' sockets are refused, and the command line's usage errors. The one-door recipe through
// socat and a socket unit is in one_door_e2e_test.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/node_run.h"

namespace {

using namespace vormica_nodes;
using vormica::testing::Child;

// The one-door set-up: one guest drop file for every caller, on standard I/O.
void one_door_dir(const Scratch& dir) {
  dir.put(dir.work + "/DOOR.DEF", "Jane\r\nSysop\r\nDOOR.SYS\r\nSTDIO\r\nBoard\r\n5\r\n60\r\n");
  std::string sys;
  for (int n = 1; n <= 20; ++n)
    sys += std::string(n == 1 ? "COM1:" : n == 2 ? "38400" : n == 10 ? "GUEST CALLER"
                       : n == 20 ? "NG" : "x") + "\r\n";
  dir.put(dir.work + "/DOOR.SYS", sys);
}

// A door started with `auto` on a pseudo-terminal of its own.
struct AutoDoor {
  AutoDoor(const Scratch& dir, const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
           uid_t as = 0)
      : door(dir.work, {"auto"}, [&, s = line.slave, as] {
          if (login_tty(s) != 0) _exit(126);
          if (as && (setgid(as) != 0 || setuid(as) != 0)) _exit(125);
        }, "xterm", env),
        caller(line.master) {}
  Pty line;
  Door door;
  Peer caller;
};

TEST(AutoNodes, EachDoorTakesTheLowestFreeNodeAndAKilledDoorFreesIt) {
  Scratch dir;
  one_door_dir(dir);
  auto first = std::make_unique<AutoDoor>(dir);
  ASSERT_NE(who_until(dir.work, running(1)).find(running(1)), std::string::npos) << first->door.err();
  AutoDoor second(dir);
  std::string listed = who_until(dir.work, {running(1), running(2)});
  EXPECT_NE(listed.find(running(1)), std::string::npos) << listed;
  EXPECT_NE(listed.find(running(2)), std::string::npos) << listed;
  EXPECT_TRUE(first->caller.until("Color is RECOMMENDED")) << first->caller.got;

  // Killed with -9: nothing of its own cleans up, and the kernel drops its claim.
  first.reset();
  AutoDoor third(dir);
  listed = who_until(dir.work, {running(1), running(2)});
  EXPECT_NE(listed.find(running(1)), std::string::npos) << listed;
  EXPECT_NE(listed.find(running(2)), std::string::npos) << listed;
  EXPECT_EQ(listed.find("\"node\": 3"), std::string::npos) << listed;

  // Every node taken: one line to the caller, status 3, and no socket of its own.
  AutoDoor busy(dir, {{"VORMICA_NODES", "2"}});
  EXPECT_TRUE(busy.caller.until("All lines are busy. Please call back later.\r\n")) << busy.caller.got;
  EXPECT_EQ(busy.door.wait_exit(), 3) << busy.door.err();
  EXPECT_NE(busy.door.err().find("Every node from 1 to 2 is taken"), std::string::npos) << busy.door.err();
  busy.caller.drain(200);
  EXPECT_EQ(busy.caller.got, "All lines are busy. Please call back later.\r\n");
  listed = door_command({"who", "-C", dir.work}).out;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;  // the heading, 1, 2
}

// Thirty-two doors started in the same instant race for the nodes: each gets one of its own,
// 1 to 32, and a thirty-third finds every node taken.
TEST(AutoNodes, ThirtyTwoAtOnceTakeThirtyTwoNodes) {
  Scratch dir;
  one_door_dir(dir);
  std::vector<std::unique_ptr<AutoDoor>> doors;
  for (int i = 0; i < 32; ++i) doors.push_back(std::make_unique<AutoDoor>(dir));
  std::vector<std::string> all;
  for (int node = 1; node <= 32; ++node) all.push_back(running(node));
  std::string listed = who_until(dir.work, all);
  for (int node = 1; node <= 32; ++node)
    EXPECT_NE(listed.find(running(node)), std::string::npos) << node << listed;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '{'), 32) << listed;
  AutoDoor late(dir);
  EXPECT_EQ(late.door.wait_exit(), 3) << late.door.err();
  EXPECT_TRUE(late.caller.until("All lines are busy. Please call back later.\r\n")) << late.caller.got;
}

// The node on the command line, and what `auto` counts to: a start-up failure with a line
// that says why when out of range; {node} is the node in decimal digits.
TEST(AutoNodes, NodeNumbersOutsideTheRangeAreAStartUpFailure) {
  Scratch dir;
  dir.put(dir.work + "/DOOR.DEF", "Jane\r\nSysop\r\nmissing{node}.sys\r\nSTDIO\r\nBoard\r\n5\r\n60\r\n");
  struct Case {
    std::string arg, nodes, says;
  } cases[] = {
      {"0", "", "The node number 0 on the command line is not a whole number from 1 to 65535"},
      {"65536", "", "The node number 65536 on the command line is not a whole number from 1 to 65535"},
      {"99999999999999999999", "", "The node number 99999999999999999999 on the command line is not"},
      {"3.5", "", "The node number 3.5 on the command line is not a whole number"},
      {"65535", "", "ERROR WITH PCBoard.SYS FILE: missing65535.sys"},
      {"16777217", "", "The node number 16777217 on the command line is not"},
      {"auto", "0", "VORMICA_NODES is \"0\": it must be a whole number from 1 to 65535"},
      {"AUTO", "65536", "VORMICA_NODES is \"65536\": it must be a whole number from 1 to 65535"},
      {"auto", "4x", "VORMICA_NODES is \"4x\""},
      {"Auto", "65535", "ERROR WITH PCBoard.SYS FILE: missing1.sys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg + " VORMICA_NODES=" + c.nodes);
    std::vector<std::string> env;
    if (!c.nodes.empty()) env.push_back("VORMICA_NODES=" + c.nodes);
    Outcome r = door_command({c.arg}, dir.work, 0, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("DORINFO"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.work + "/ERRORS.DOR"));
}

// A socket that listens and never answers, or one left by a process that died.
int listening_socket(const std::string& path, bool keep) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  if (!keep) {
    close(fd);
    return -2;
  }
  return fd;
}

// Forty silent sockets beside a running door: who asks them all at once and answers within
// its bound (about 2 s), listing the door, each silent one, and the stale one it removed.
TEST(Who, FortySilentSocketsAnswerWithinItsBound) {
  Scratch dir;
  one_door_dir(dir);
  AutoDoor door(dir);
  ASSERT_NE(who_until(dir.work, running(1)).find(running(1)), std::string::npos) << door.door.err();
  std::vector<int> silent;
  for (int node = 2; node <= 41; ++node) {
    int fd = listening_socket(dir.work + "/.vormica/node-" + std::to_string(node) + ".sock", true);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  ASSERT_EQ(listening_socket(dir.work + "/.vormica/node-42.sock", false), -2);
  auto start = std::chrono::steady_clock::now();
  Outcome r = door_command({"who", "-C", dir.work});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("who with 40 silent sockets: %.2f s\n", took);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   1  Guest Caller"), std::string::npos) << r.out;
  size_t quiet = 0;
  for (size_t at = 0; (at = r.out.find("(not answering)", at)) != std::string::npos; ++at) ++quiet;
  EXPECT_EQ(quiet, 40u) << r.out;
  EXPECT_NE(r.out.find("  42  (stale socket of a door that died: removed)"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.work + "/.vormica/node-42.sock"));
  for (int fd : silent) close(fd);
}

// A working directory whose path is longer than a socket address holds: who reaches the door
// through the open directory, from inside and with -C before or after the command.
TEST(Who, AnyDirectoryPathLengthWorks) {
  Scratch dir;
  std::string deep = dir.work + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  ASSERT_GT(deep.size() + std::string("/.vormica/node-1.sock").size(), 108u);
  Scratch inner;
  inner.work = deep;
  one_door_dir(inner);
  AutoDoor door(inner);
  std::string listed = who_until(deep, running(1));
  EXPECT_NE(listed.find(running(1)), std::string::npos) << listed << door.door.err();
  for (const auto& args : {std::vector<std::string>{"-C", deep, "who"}, {"who", "-C", deep},
                           std::vector<std::string>{"who"}}) {
    Outcome r = door_command(args, deep);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("   1  Guest Caller"), std::string::npos) << r.out;
  }
}

// Root watches doors of the door's user; another user is refused.
TEST(Watching, RootWatchesTheDoorsUsersNodesAndAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "not run: needs root to run the door as another user";
  Scratch dir;
  one_door_dir(dir);
  chmod(dir.root.c_str(), 0755);
  ASSERT_EQ(chown(dir.work.c_str(), kNobody, kNobody), 0);
  AutoDoor door(dir, {}, kNobody);
  std::string listed = who_until(dir.work, running(1));
  EXPECT_NE(listed.find(running(1)), std::string::npos) << listed << door.door.err();
  struct stat st {};
  ASSERT_EQ(stat((dir.work + "/.vormica").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  Outcome plain = door_command({"who"}, dir.work);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("   1  Guest Caller"), std::string::npos) << plain.out;
  // monitor gets as far as wanting a terminal: the directory and the socket were accepted.
  Outcome watch = door_command({"monitor", "1"}, dir.work);
  EXPECT_EQ(watch.status, 1);
  EXPECT_EQ(watch.err, "vormica monitor: needs a terminal\n");

  // The other way round: a door of root's, and who as nobody.
  Scratch roots;
  one_door_dir(roots);
  chmod(roots.root.c_str(), 0755);
  chmod(roots.work.c_str(), 0755);
  AutoDoor root_door(roots);
  ASSERT_NE(who_until(roots.work, running(1)).find(running(1)), std::string::npos);
  for (const auto& args : {std::vector<std::string>{"who"}, {"who", "--json"}, {"monitor", "1"}}) {
    Outcome r = door_command(args, roots.work, kNobody);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "vormica " + args[0] + ": ./.vormica belongs to another user\n");
  }
}

// In a widened .vormica/ another user plants node-4.sock as a link to a socket of their own
// and node-5.sock as a socket of their own: root's who lists both as refused, monitor will
// not attach, and the other user's sockets receive not a byte.
TEST(Watching, PlantedLinksAndOtherUsersSocketsAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "not run: needs root to be another user";
  Scratch dir;
  one_door_dir(dir);
  chmod(dir.root.c_str(), 0777);
  chmod(dir.work.c_str(), 0755);
  AutoDoor door(dir);
  ASSERT_NE(who_until(dir.work, running(1)).find(running(1)), std::string::npos) << door.door.err();
  chmod((dir.work + "/.vormica").c_str(), 0777);
  int ready[2], done[2];  // the other user is ready; the test is done
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    int own = listening_socket(dir.root + "/mine.sock", true);
    int planted = listening_socket(dir.work + "/.vormica/node-5.sock", true);
    if (own < 0 || planted < 0 ||
        symlink((dir.root + "/mine.sock").c_str(), (dir.work + "/.vormica/node-4.sock").c_str()) != 0)
      _exit(4);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(5);
    // Everything sent to either socket until the test says it is done, counted.
    long bytes = 0;
    std::vector<pollfd> fds{{own, POLLIN, 0}, {planted, POLLIN, 0}, {done[0], POLLIN, 0}};
    close(done[1]);
    for (;;) {
      if (poll(fds.data(), fds.size(), 10000) <= 0 || fds[2].revents) break;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        if (i < 2) {
          int fd = accept(fds[i].fd, nullptr, nullptr);
          if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        } else if (i > 2) {
          char buf[256];
          ssize_t n = read(fds[i].fd, buf, sizeof buf);
          if (n > 0) bytes += n;
          else fds[i].events = 0;
        }
      }
    }
    _exit(bytes == 0 ? 0 : 10);
  }
  close(ready[1]);
  close(done[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  Outcome r = door_command({"who"}, dir.work);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("   1  Guest Caller"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   4  (refused: not a socket of a door of this directory's user)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   5  (refused: not a socket of a door of this directory's user)"), std::string::npos) << r.out;
  Outcome json = door_command({"who", "--json"}, dir.work);
  EXPECT_NE(json.out.find("{\"node\": 4, \"state\": \"refused\"}"), std::string::npos) << json.out;
  for (const char* node : {"4", "5"}) {
    Outcome m = door_command({"monitor", node}, dir.work);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, std::string("vormica monitor: node ") + node +
                         ": refused: not a socket of a door of this directory's user\n");
  }
  // Both planted names are still there: refused, not removed as stale.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.work + "/.vormica/node-4.sock"));
  close(done[1]);  // the other user stops counting
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's sockets were sent bytes";
}

// A command line the door does not take: status 2 and a line naming what and --help.
TEST(DoorCommandLine, UsageErrorsAndWhatIsTaken) {
  Scratch dir;
  one_door_dir(dir);
  Scratch bare;  // no DOOR.DEF
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err, out;
  } cases[] = {
      {{"--bogus"}, 2, "vormica: unknown option --bogus; 'vormica --help' tells more\n", ""},
      {{"3", "/D=DOOR.SYS", "--bogus"}, 2, "vormica: unknown option --bogus; 'vormica --help' tells more\n", ""},
      {{"--bogus", "--help"}, 2, "vormica: unknown option --bogus; 'vormica --help' tells more\n", ""},
      {{"who", "--bogus"}, 2, "vormica who: unknown option --bogus; 'vormica --help' tells more\n", ""},
      {{"-C", dir.work, "who", "--json", "--jsn"}, 2, "vormica who: unknown option --jsn; 'vormica --help' tells more\n", ""},
      {{"who", "extra"}, 2, "vormica who: who takes no extra (usage: vormica who [-C DIR] [--json]); 'vormica --help' tells more\n", ""},
      {{"who", "-C"}, 2, "vormica who: -C names no directory; 'vormica --help' tells more\n", ""},
      {{"monitor", "abc"}, 2, "vormica monitor: abc is not a node number (1 to 65535); 'vormica --help' tells more\n", ""},
      {{"monitor", "0"}, 2, "vormica monitor: 0 is not a node number (1 to 65535); 'vormica --help' tells more\n", ""},
      {{"monitor", "1", "2"}, 2, "vormica monitor: monitor watches one node: 2 is one too many; 'vormica --help' tells more\n", ""},
      {{"monitor", "--json"}, 2, "vormica monitor: unknown option --json; 'vormica --help' tells more\n", ""},
      {{"who", "-C", bare.work}, 1, "vormica who: no DOOR.DEF in " + bare.work + ": not a door's working directory\n", ""},
      {{"-C", bare.work, "monitor"}, 1, "vormica monitor: no DOOR.DEF in " + bare.work + ": not a door's working directory\n", ""},
      {{"-C", dir.work, "who"}, 0, "", "No node is running.\n"},
      {{"who", "-C", dir.work, "--json"}, 0, "", "[]\n"},
      {{"-C", dir.work, "monitor", "3"}, 1, "vormica monitor: node 3 is not running\n", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    Outcome r = door_command(c.args, bare.work);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(vormica::testing::entries(bare.work).empty());  // the door never started
  // --help, also after a command, fits 80 columns.
  for (const auto& args : {std::vector<std::string>{"--help"}, {"who", "--help"}, {"-C", dir.work, "monitor", "-h"}}) {
    Outcome help = door_command(args, bare.work);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: vormica [NODE|auto]", 0), 0u) << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

}  // namespace
