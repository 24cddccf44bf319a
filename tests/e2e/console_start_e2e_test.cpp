// A console that can never end the door, and what the door says on a board's lines: the sysop's
// terminal with a TERM that curses cannot drive (or none), resized to 1x1; standard I/O with
// VORMICA_TELNET=1 (the door offers telnet itself); and standard input /dev/null under a board's
// Socket I/O with DOOR.SYS (the door says why it ends).
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "e2e/node_run.h"
#include "platform/telnet_line.h"

namespace {

using namespace vormica_nodes;

std::string door_def(const std::string& drop, const std::string& port) {
  return "Jane\r\nSysop\r\n" + drop + "\r\n" + port + "\r\nBoard\r\n0\r\n60\r\n";
}

const std::string kDorinfo =
    "BOARD\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\nX\r\n2\r\n30\r\n60\r\n";

std::string door_sys() {
  std::string t;
  for (int n = 1; n <= 31; ++n)
    t += std::string(n == 1 ? "COM1:" : n == 2 ? "38400" : n == 10 ? "JOHN SMITH" : n == 20 ? "GR" : "x") +
         "\r\n";
  return t;
}

// Reads a terminal's master side until stopped, so that what the door draws never blocks it.
class Drain {
 public:
  explicit Drain(int fd) : t_([this, fd] {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      bytes_ += static_cast<size_t>(n);
    }
  }) {}
  ~Drain() {
    stop_ = true;
    t_.join();
  }
  size_t bytes() const { return bytes_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> bytes_{0};
  std::thread t_;
};

// One session over a DORINFO1.DEF on COM1 (a pseudo-terminal named by VORMICA_COM1): the
// splash screen, the menu, D. `console`: the sysop's terminal as standard I/O, or none
// (standard I/O /dev/null). Returns the bytes the caller received, and the door's stderr.
struct Session {
  std::string caller_bytes, err;
  int status = -1;
};

Session run_session(const char* term, bool console,
                    const std::function<void(int console_master)>& meanwhile = nullptr) {
  Scratch dir;
  dir.put(dir.work + "/DOOR.DEF", door_def("DORINFO1.DEF", "COM1"));
  dir.put(dir.work + "/DORINFO1.DEF", kDorinfo);
  Pty caller_line, sysop;
  std::string com1 = ttyname(caller_line.slave);
  std::function<void()> fds = console ? sysop.as_stdio() : std::function<void()>([] {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
  });
  Session s;
  {
    Door door(dir.work, {"1"}, fds, term, {{"VORMICA_COM1", com1}});
    Drain drain(sysop.master);
    Peer caller(caller_line.master);
    if (!caller.until("PRESS <ENTER> TO CONTINUE")) {
      ADD_FAILURE() << "no splash screen: " << door.err();
      return s;
    }
    if (meanwhile) meanwhile(sysop.master);
    caller.send("\r");
    EXPECT_TRUE(caller.until("Select a Letter:")) << door.err();
    caller.send("D\r");
    s.status = door.wait_exit();
    caller.drain(100);
    s.caller_bytes = caller.got;
    s.err = door.err();
  }
  close(sysop.master);
  return s;
}

// A TERM that curses cannot use gives a headless door and one line on standard error saying
// why; the session goes on, its bytes as those of a door run with no terminal at all.
TEST(ConsoleStart, TermCursesCannotUseGivesAHeadlessDoor) {
  Session plain = run_session("xterm", false);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Headless, standard error holds the call log's line and nothing else.
  EXPECT_EQ(vormica::testing::without_call_log(plain.err), "");
  EXPECT_NE(plain.err.find(" ended=D status=0 charset="), std::string::npos) << plain.err;
  struct Case {
    const char* term;  // nullptr: TERM unset
    std::string why;
  } cases[] = {
      {"vormica-no-such-terminal", "the terminal type \"vormica-no-such-terminal\" is not in terminfo"},
      {nullptr, "TERM is not set"},
      {"dumb", "the terminal type \"dumb\" cannot move the cursor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "TERM unset");
    Session s = run_session(c.term, true);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(vormica::testing::without_call_log(s.err), "vormica: no sysop console: " + c.why + "; the door goes on without it\n");
    EXPECT_EQ(s.caller_bytes, plain.caller_bytes);
  }
}

// The sysop's terminal shrunk to 1x1 and back while the door runs: the console goes on, and so
// does the session.
TEST(ConsoleStart, ResizeToOneByOneEndsNothing) {
  Session s = run_session("xterm", true, [](int master) {
    winsize tiny{1, 1, 0, 0}, full{25, 80, 0, 0};
    ioctl(master, TIOCSWINSZ, &tiny);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ioctl(master, TIOCSWINSZ, &full);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.caller_bytes.find("Select a Letter:"), std::string::npos);
}

// Standard I/O with VORMICA_TELNET=1, a client with nothing in between: the door offers echo
// and character mode first, as before, and asks for the window size.
TEST(BoardSockets, TelnetOnStandardIoOffersEchoAndCharacterMode) {
  if (!vormica::telnet_built_in()) GTEST_SKIP() << "built without libtelnet";
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[1], F_SETFD, FD_CLOEXEC);
  Scratch dir;
  dir.put(dir.work + "/DOOR.DEF", door_def("DOOR.SYS", "STDIO"));
  dir.put(dir.work + "/DOOR.SYS", door_sys());
  int sock = pair[0];
  Door door(dir.work, {"1"}, [sock] {
    dup2(sock, 0);
    dup2(sock, 1);
    close(sock);
  }, "xterm", {{"VORMICA_TELNET", "1"}});
  close(pair[0]);
  Peer client(pair[1]);
  ASSERT_TRUE(client.until("PRESS <ENTER> TO CONTINUE")) << client.got << door.err();
  EXPECT_EQ(client.got.substr(0, 9), "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f")
      << "WILL ECHO, WILL SGA and DO NAWS first";
  client.hang_up();
  EXPECT_EQ(door.wait_exit(), 0) << door.err();
}

// A board's Socket I/O with DOOR.SYS cannot work: DOOR.SYS names no socket, and standard input
// is /dev/null. The door says so on standard error, which the board logs, and ends.
TEST(BoardSockets, SocketWithDoorSysSaysWhyItEnds) {
  Scratch dir;
  dir.put(dir.work + "/DOOR.DEF", door_def("DOOR.SYS", "STDIO"));
  dir.put(dir.work + "/DOOR.SYS", door_sys());
  Door door(dir.work, {"1"}, [] {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
  });
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_NE(door.err().find("vormica: standard input is /dev/null, so no caller can reach the door"),
            std::string::npos)
      << door.err();
}

}  // namespace

namespace {

// With the caller on standard I/O (a board's pseudo-terminal, TERM=xterm), a door whose start
// fails sends the caller nothing: no console is started on the caller's terminal whatever
// fails, and the message goes to standard error.
TEST(ConsoleStart, FailedStartOnStandardIoSendsTheCallerNothing) {
  std::string door32_no_name = "0\r\n0\r\n38400\r\nB\r\n1\r\n\r\nJ\r\n10\r\n30\r\n1\r\n1\r\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
    std::string message;
  } cases[] = {
      {"drop file missing", {{"DOOR.DEF", door_def("DOOR.SYS", "STDIO")}}, 1,
       "ERROR WITH DOOR.SYS FILE DOOR.SYS\nThe drop file is not there\n"},
      {"drop file a directory", {{"DOOR.DEF", door_def("DOOR.SYS", "STDIO")}, {"DOOR.SYS/x", ""}}, 1,
       "ERROR WITH DOOR.SYS FILE DOOR.SYS\nThe drop file is not a plain file\n"},
      {"no DOOR.DEF", {}, 1, "ERROR WITH DOOR's DEF FILE"},
      // Logged (status 2), and what is wrong said on the line after the logged one.
      {"DOOR.DEF cut short", {{"DOOR.DEF", "Jane\r\nSysop\r\nDOOR.SYS\r\nSTDIO\r\n"}}, 2,
       "\nDOOR.DEF ends before its seventh value: give it all seven lines\n"},
      {"DOOR32.SYS on standard I/O without a name",
       {{"DOOR.DEF", door_def("DOOR32.SYS", "COM1")}, {"DOOR32.SYS", door32_no_name}}, 1,
       "The drop file gives no caller name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    for (const auto& [name, bytes] : c.files) dir.put(dir.work + "/" + name, bytes);
    Pty line;
    Door door(dir.work, {"1"}, line.as_stdio(), "xterm", {});
    Peer caller(line.master);
    EXPECT_EQ(door.wait_exit(), c.status);
    caller.drain(200);
    EXPECT_EQ(vormica::testing::visible(caller.got), "");
    EXPECT_NE(door.err().find(c.message), std::string::npos) << door.err();
  }
}

}  // namespace
