// Every node of a multi-node board, with the built door: two nodes at once in one working
// directory, each finding its own drop file (through /D= and through {node}); and DOOR32.SYS
// comm type 0 as boards write it: standard I/O on the caller's pseudo-terminal, a live socket,
// and no line at all on the sysop's terminal.
#include "support/door_binary.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/telnet_line.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 15000;
// Seventeen answers, typed ahead; the semicolons split them.
const std::string kAnswers = "M;2;Y;Y;N;S;Y;N;Y;3;1;2;S;S;N;Y;N\r";

class Scratch {
 public:
  Scratch() {
    char t[] = "/tmp/vormica-nodes-XXXXXX";
    if (mkdtemp(t)) root = t;
    work = root + "/work";
    std::filesystem::create_directories(work);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void put(const std::string& path, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string read(const std::string& path) const {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(work)) r.push_back(e.path().filename());
    std::sort(r.begin(), r.end());
    return r;
  }
  std::string root, work;
};

// The door as a child process in `dir` with `args`; `fds` sets up its descriptors in the child.
// Killed if a test leaves it running.
class Door {
 public:
  Door(const std::string& dir, const std::vector<std::string>& args,
       const std::function<void()>& fds, const char* term = "xterm") {
    err_path_ = dir + "/../door-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".err";
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      fds();
      if (err >= 0) dup2(err, 2);
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (term) setenv("TERM", term, 1);
      else unsetenv("TERM");
      unsetenv("VORMICA_TELNET");
      std::vector<char*> argv{const_cast<char*>(vormica::testing::door_binary())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Door() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when the door has not ended within `ms`.
  int wait_exit(int ms = kWaitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (Clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string err() const {
    std::ifstream f(err_path_, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  std::string err_path_;
};

// What one side of a line reads, and waits for.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  // Reads until `needle` appears after what an earlier call found; false after `ms`.
  bool until(const std::string& needle, int ms = kWaitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t at = got.find(needle, from_);
      if (at != std::string::npos) {
        from_ = at + needle.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  // Everything until `ms` of quiet.
  void drain(int ms = 300) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  std::string got;

 private:
  int fd_;
  size_t from_ = 0;
};

// A pseudo-terminal: the door runs on its slave as standard I/O (its controlling terminal);
// the test holds the master.
struct Pty {
  Pty() {
    winsize ws{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
  }
  // In the child: the slave becomes standard input, output and the controlling terminal.
  std::function<void()> as_stdio() const {
    int s = slave;
    return [s] {
      if (login_tty(s) != 0) _exit(126);
    };
  }
  int master = -1, slave = -1;
};

std::string door_def(const std::string& value3, const std::string& value4) {
  return "Jane\r\nSysop\r\n" + value3 + "\r\n" + value4 + "\r\nBoard\r\n0\r\n60\r\n";
}

// A DOOR.SYS as a board writes it for a remote caller in color.
std::string door_sys(const std::string& name) {
  std::string t;
  for (int n = 1; n <= 31; ++n) {
    std::string v = n == 1 ? "COM1:" : n == 2 ? "38400" : n == 3 ? "8" : n == 10 ? name
                    : n == 19 ? "45" : n == 20 ? "GR" : "x";
    t += v + "\r\n";
  }
  return t;
}

// A DOOR32.SYS of comm type `type` with `handle` on line 2.
std::string door32_sys(const std::string& type, const std::string& handle,
                       const std::string& name = "JOHN SMITH") {
  return type + "\r\n" + handle + "\r\n38400\r\nBoard\r\n1\r\n" + name +
         "\r\nJOHNNY\r\n10\r\n30\r\n1\r\n1\r\n";
}

// One color caller's session on `peer`: the splash screen, A with every answer, the summary,
// D. The door's greeting and profile name come from the caller's name.
void whole_session(Peer& peer, const std::string& first) {
  ASSERT_TRUE(peer.until("PRESS <ENTER> TO CONTINUE")) << peer.got;
  peer.send("\r");
  ASSERT_TRUE(peer.until("Select a Letter:")) << peer.got;
  peer.send("A\r");
  ASSERT_TRUE(peer.until(first + ", please answer")) << peer.got;
  peer.send(kAnswers);
  ASSERT_TRUE(peer.until(first + ", here's what you entered...")) << peer.got;
  ASSERT_TRUE(peer.until("PRESS <ENTER> TO CONTINUE")) << peer.got;
  peer.send("\r");
  ASSERT_TRUE(peer.until("Select a Letter:")) << peer.got;
  peer.send("D\r");
}

// Two nodes at once in one working directory, one DOOR.DEF: each node's drop file is found
// by /D= on its command line, or by {node} in DOOR.DEF value 3. Each caller is greeted by
// their own name and saves to their own profile file, both in the shared directory; node 2's
// caller has a one-word name.
TEST(NodesE2e, TwoNodesAtOnceInOneDirectory) {
  for (bool by_switch : {true, false}) {
    SCOPED_TRACE(by_switch ? "/D= on the command line" : "{node} in DOOR.DEF");
    Scratch dir;
    ASSERT_FALSE(dir.root.empty());
    dir.put(dir.root + "/node1/DOOR.SYS", door_sys("ANNA ALPHA"));
    dir.put(dir.root + "/node2/door.sys", door_sys("MASON"));
    dir.put(dir.work + "/DOOR.DEF",
            door_def(by_switch ? dir.root + "/nowhere/DOOR.SYS" : dir.root + "/node{node}/door.sys",
                     "STDIO"));
    Pty line1, line2;
    auto args = [&](int node) {
      std::vector<std::string> a{std::to_string(node)};
      if (by_switch) a.push_back("/d=" + dir.root + "/node" + std::to_string(node) + "/DOOR.SYS");
      return a;
    };
    Door node1(dir.work, args(1), line1.as_stdio());
    Door node2(dir.work, args(2), line2.as_stdio());
    Peer caller1(line1.master), caller2(line2.master);
    // Both are in the door before either saves.
    ASSERT_TRUE(caller1.until("Vormica")) << caller1.got << node1.err();
    ASSERT_TRUE(caller2.until("Vormica")) << caller2.got << node2.err();
    std::thread t1([&] { whole_session(caller1, "Anna"); });
    whole_session(caller2, "Mason");
    t1.join();
    EXPECT_EQ(node1.wait_exit(), 0) << node1.err();
    EXPECT_EQ(node2.wait_exit(), 0) << node2.err();

    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ALPHA.DAT", "DOOR.DEF", "MASON.DAT"}));
    EXPECT_EQ(dir.read(dir.work + "/ALPHA.DAT").rfind("Data Profile for Anna Alpha\r\n", 0), 0u);
    EXPECT_EQ(dir.read(dir.work + "/MASON.DAT").rfind("Data Profile for Mason Mason\r\n", 0), 0u);
  }
}

// DOOR32.SYS comm type 0 with handle -1 under STDIO, on the caller's pseudo-terminal: the
// caller's line, never the sysop's console. No curses screen or status line is drawn there,
// and F8 typed by the caller opens no prompt.
TEST(NodesE2e, Door32TypeZeroOnStandardIoIsTheCallersLine) {
  Scratch dir;
  dir.put(dir.work + "/DOOR.DEF", door_def("DOOR32.SYS", "STDIO"));
  dir.put(dir.work + "/DOOR32.SYS", door32_sys("0", "-1"));
  Pty line;
  Door door(dir.work, {"1"}, line.as_stdio());
  Peer caller(line.master);
  ASSERT_TRUE(caller.until("PRESS <ENTER> TO CONTINUE")) << caller.got << door.err();
  caller.send("\r");
  ASSERT_TRUE(caller.until("Select a Letter:")) << caller.got;
  caller.send("\x1b[19~");  // F8 as an xterm sends it
  caller.drain();
  EXPECT_EQ(caller.got.find("Minutes till"), std::string::npos);
  EXPECT_EQ(caller.got.find("\x1b[?1049h"), std::string::npos) << "no curses screen";
  EXPECT_EQ(caller.got.find("Node:"), std::string::npos) << "no status line";
  caller.send("\rD\r");
  EXPECT_EQ(door.wait_exit(), 0) << door.err();
}

// Comm type 0 with the board's live socket on line 2 (DOOR.DEF names COM1): the door speaks
// telnet on the socket, and the session runs there.
TEST(NodesE2e, Door32TypeZeroWithALiveSocket) {
  if (!vormica::telnet_built_in()) GTEST_SKIP() << "built without libtelnet";
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[1], F_SETFD, FD_CLOEXEC);
  Scratch dir;
  dir.put(dir.work + "/DOOR.DEF", door_def("door32.sys", "COM1"));
  dir.put(dir.work + "/DOOR32.SYS", door32_sys("0", std::to_string(pair[0]), "J\xffHN SMITH"));
  Door door(dir.work, {"1"}, [] {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
  });
  close(pair[0]);
  Peer client(pair[1]);
  ASSERT_TRUE(client.until("PRESS <ENTER> TO CONTINUE")) << client.got << door.err();
  client.send(std::string("\r\0", 2));
  ASSERT_TRUE(client.until("Select a Letter:")) << client.got;
  client.send("A\xff\xf1\r\n");  // a telnet NOP inside the reply
  ASSERT_TRUE(client.until("J\xff\xffHn, please answer")) << client.got;
  client.hang_up();
  EXPECT_EQ(door.wait_exit(), 0) << door.err();
}

// Comm type 0 with no line at all (handle -1, DOOR.DEF names COM1), run on the sysop's
// terminal: a local session, drawn there with the status line, typed at that keyboard.
TEST(NodesE2e, Door32TypeZeroWithNoLineIsLocal) {
  Scratch dir;
  dir.put(dir.work + "/DOOR.DEF", door_def("DOOR32.SYS", "COM1"));
  dir.put(dir.work + "/DOOR32.SYS", door32_sys("0", "-1"));
  Pty console;
  Door door(dir.work, {"1"}, console.as_stdio());
  Peer sysop(console.master);
  ASSERT_TRUE(sysop.until("\x1b[?1049h")) << "the console is drawn with curses\n" << door.err();
  ASSERT_TRUE(sysop.until("Node:")) << "the status line";
  ASSERT_TRUE(sysop.until("PRESS <ENTER> TO CONTINUE")) << sysop.got;
  sysop.send("\r");
  sysop.drain();
  sysop.send("D\r");
  EXPECT_EQ(door.wait_exit(), 0) << door.err();
}

}  // namespace
