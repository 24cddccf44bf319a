// The door as today's boards run it: on standard I/O under a pseudo-terminal, with standard
// input at end of file, and over a telnet socket passed by descriptor through DOOR32.SYS; then,
// in-process over the fakes, which line each set-up opens and the time the board gives.
#include "support/door_binary.h"
#include "support/door_process.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/linux_line.h"
#include "platform/telnet_line.h"
#include "door/door.h"
#include "support/fakes.h"

namespace {

using vormica::testing::FakeWorld;

// A drop file of `count` lines, each "x" unless given, with CR LF ends.
std::string drop(size_t count, const std::map<int, std::string>& given) {
  std::string t;
  for (size_t n = 1; n <= count; ++n) {
    auto it = given.find(static_cast<int>(n));
    t += (it == given.end() ? "x" : it->second) + "\r\n";
  }
  return t;
}

std::string door_def(const std::string& drop_path, const std::string& port, int minutes = 60) {
  return "Jane\r\nSysop\r\n" + drop_path + "\r\n" + port + "\r\nBoard\r\n0\r\n" +
         std::to_string(minutes) + "\r\n";
}

std::string door_sys(const std::string& port_line, const std::string& minutes) {
  return drop(52, {{1, port_line}, {2, "38400"}, {3, "8"}, {6, "Y"}, {10, "JOHN SMITH"},
                   {19, minutes}, {20, "GR"}});
}

std::string door32_sys(const std::string& type, const std::string& handle,
                       const std::string& name = "JOHN SMITH", const std::string& minutes = "30",
                       const std::string& speed = "38400") {
  return drop(11, {{1, type}, {2, handle}, {3, speed}, {6, name}, {9, minutes}, {10, "1"},
                   {11, "1"}});
}

// ---- The real program ----

using vormica::testing::ScratchDir;

// The door as a child process, run in `dir` once `fds` has set up its descriptors; killed if a
// test leaves it running.
struct Door {
  Door(const ScratchDir& dir, std::function<void()> fds)
      : child([&] {
          vormica::testing::Child::Options o;
          o.argv = {vormica::testing::door_binary()};
          o.cwd = dir.path();
          o.env = vormica::testing::environment_with({{"TERM", "xterm"}, {"VORMICA_TELNET", std::nullopt}});
          o.setup = std::move(fds);
          return o;
        }()) {}
  pid_t pid() const { return child.pid(); }
  // The exit status, or -1 when the door has not ended within `ms`.
  int wait_exit(int ms) { return child.wait(std::chrono::milliseconds(ms)).value_or(-1); }
  vormica::testing::Child child;
};

// Reads from `fd` into `got` until `needle` appears after offset `from`, or `ms` pass.
bool read_until(int fd, std::string& got, const std::string& needle, size_t from = 0,
                int ms = 15000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.find(needle, from) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got.find(needle, from) != std::string::npos;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void send(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool canonical(int tty) {
  termios t;
  return tcgetattr(tty, &t) == 0 && (t.c_lflag & ICANON);
}

constexpr int kWaitMs = 15000;

TEST(BoardsE2e, StandardIoOnPseudoTerminal) {
  for (bool by_sighup : {false, true}) {
    SCOPED_TRACE(by_sighup ? "ended by SIGHUP" : "ended by closing the terminal");
    ScratchDir dir;
    dir.write("DOOR.DEF", door_def("door.sys", "STDIO"));
    dir.write("DOOR.SYS", door_sys("COM1:", "45"));
    int master = -1, slave = -1;
    winsize ws{25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    ASSERT_TRUE(canonical(slave));
    Door door(dir, [&] {
      if (login_tty(slave) != 0) _exit(126);
    });

    std::string got;
    ASSERT_TRUE(read_until(master, got, "PRESS <ENTER> TO CONTINUE")) << got;
    EXPECT_FALSE(canonical(slave)) << "the caller's terminal is raw while the door runs";
    // A lone CR reaches the door as typed only on a raw terminal.
    send(master, "\r");
    ASSERT_TRUE(read_until(master, got, "Select a Letter:")) << got;
    // The sysop's console stays off the caller's terminal: no curses screen, no status line.
    EXPECT_EQ(got.find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(got.find("Node:"), std::string::npos);

    if (by_sighup) {
      ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
      EXPECT_EQ(door.wait_exit(kWaitMs), 0);
      EXPECT_TRUE(canonical(slave)) << "the terminal is given back as it was";
      close(master);
    } else {
      close(master);
      EXPECT_EQ(door.wait_exit(kWaitMs), 0);
    }
    close(slave);
  }
}

TEST(BoardsE2e, StandardInputAtEndOfFileEndsTheDoor) {
  ScratchDir dir;
  dir.write("DOOR.DEF", door_def("DOOR.SYS", "STDIO"));
  dir.write("door.sys", door_sys("COM1:", "45"));
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  Door door(dir, [&] {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
  });
  close(out[1]);
  std::string got;
  read_until(out[0], got, "\x01never\x01", 0, 0);  // takes what is there without waiting
  EXPECT_EQ(door.wait_exit(kWaitMs), 0);
  read_until(out[0], got, "\x01never\x01", 0, 2000);  // the rest, up to end of file
  close(out[0]);
  EXPECT_NE(got.find("Vormica"), std::string::npos) << "the door wrote its screen to stdout";
  EXPECT_EQ(got.find("Select a Letter:"), std::string::npos);
}

TEST(BoardsE2e, TelnetSocketPassedThroughDoor32Sys) {
  if (!vormica::telnet_built_in()) GTEST_SKIP() << "built without libtelnet";
  const std::string IAC = "\xff", WILL = "\xfb", DO = "\xfd", DONT = "\xfe", SB = "\xfa",
                    SE = "\xf0";
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int board_side = accept(listener, nullptr, nullptr);  // inherited by the door
  ASSERT_GE(board_side, 0);
  close(listener);

  ScratchDir dir;
  // DOOR.DEF names COM1: the board has the line, so the socket is used all the same.
  dir.write("DOOR.DEF", door_def(dir.path() + "/door32.sys", "COM1"));
  dir.write("DOOR32.SYS", door32_sys("2", std::to_string(board_side), "J\xffHN SMITH"));
  Door door(dir, [&] {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  });
  close(board_side);

  std::string got;
  // The board has negotiated with the client already: the door offers nothing.
  ASSERT_TRUE(read_until(client, got, "PRESS <ENTER> TO CONTINUE")) << got;
  EXPECT_EQ(got.find(IAC), std::string::npos) << "no negotiation at the start";
  // What a client may still ask: echo and character mode, its window size and terminal type.
  send(client, IAC + DO + "\x01" + IAC + DO + "\x03" + IAC + WILL + "\x1f" + IAC + SB + "\x1f" +
                   std::string("\0\x50\0\x19", 4) + IAC + SE + IAC + WILL + "\x18");
  ASSERT_TRUE(read_until(client, got, IAC + DONT + "\x18")) << "terminal type refused";
  EXPECT_NE(got.find(IAC + WILL + "\x01"), std::string::npos) << "echo agreed to";
  EXPECT_NE(got.find(IAC + WILL + "\x03"), std::string::npos) << "go-ahead suppression agreed to";
  EXPECT_NE(got.find(IAC + DO + "\x1f"), std::string::npos) << "window size accepted";
  send(client, std::string("\r\0", 2));
  ASSERT_TRUE(read_until(client, got, "Select a Letter:")) << got;
  size_t mark = got.size();
  send(client, "A" + IAC + "\xf1" + "\r\n");  // a NOP inside the reply
  // The caller's name goes out with its 255 doubled.
  ASSERT_TRUE(read_until(client, got, "J\xff\xffHn, please answer", mark)) << got.substr(mark);
  close(client);
  EXPECT_EQ(door.wait_exit(kWaitMs), 0);
}

// ---- In-process: the Linux board line, which line each set-up opens, the board's time ----

TEST(BoardLines, OnlyAnInheritedDescriptorIsTheBoardsLine) {
  vormica::LinuxSerial serial;
  int own[2], inherited[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, own), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, inherited), 0);
  int closed = dup(own[0]);
  close(closed);
  using vormica::DescriptorTelnet;
  EXPECT_EQ(serial.open_descriptor(closed, DescriptorTelnet::kNever), nullptr) << "not open";
  EXPECT_EQ(serial.open_descriptor(-1, DescriptorTelnet::kNever), nullptr);
  EXPECT_EQ(serial.open_descriptor(own[0], DescriptorTelnet::kNever), nullptr)
      << "one of the door's own";

  auto line = serial.open_descriptor(
      inherited[0], vormica::telnet_built_in() ? DescriptorTelnet::kOnSocket : DescriptorTelnet::kNever);
  ASSERT_NE(line, nullptr);
  // The board's line stands for every port's modem.
  EXPECT_TRUE(serial.port_carrier("COM1"));
  EXPECT_TRUE(serial.port_carrier("COM2"));
  if (vormica::telnet_built_in()) {
    // A board's socket: no offers at the start, but a request is answered.
    std::string got;
    EXPECT_FALSE(read_until(inherited[1], got, "\xff", 0, 200)) << "no negotiation at the start";
    send(inherited[1], "\xff\xfd\x01");  // DO ECHO
    char buf[16];
    EXPECT_EQ(line->read_some(buf, sizeof buf), 0u);
    EXPECT_TRUE(read_until(inherited[1], got, "\xff\xfb\x01", 0, 2000)) << "WILL ECHO";
  }
  close(inherited[1]);
  EXPECT_FALSE(serial.port_carrier("COM1")) << "the other end is gone";
  line.reset();
  close(inherited[0]);
  close(own[0]);
  close(own[1]);
}



// A handle that cannot carry the caller, or that is the door's own terminal: a pipe open one
// way ends the door with plain words; a descriptor of the same terminal as standard I/O makes
// that terminal the caller's, so the console stays off it.
TEST(BoardLines, PipesAndTheDoorsOwnTerminal) {
  using vormica::DescriptorTelnet;
  {
    vormica::LinuxSerial serial;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    try {
      serial.open_descriptor(p[0], DescriptorTelnet::kOnSocket);
      ADD_FAILURE() << "a pipe was taken as the caller's line";
    } catch (const vormica::Failure& f) {
      EXPECT_EQ(std::string(f.what()), "descriptor " + std::to_string(p[0]) +
                                           " from the drop file is open only one way (a pipe), "
                                           "so it cannot carry the caller");
    }
    close(p[0]);
    close(p[1]);
    EXPECT_FALSE(serial.stdio_used());
  }
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int saved_in = dup(0);
  ASSERT_EQ(dup2(slave, 0), 0);  // the door's standard input is this terminal
  int again = dup(slave);        // and the drop file names it under another number
  {
    vormica::LinuxSerial serial;
    auto line = serial.open_descriptor(again, DescriptorTelnet::kOnSocket);
    EXPECT_NE(line, nullptr);
    EXPECT_TRUE(serial.stdio_used()) << "the caller's terminal is not the sysop's";
  }
  dup2(saved_in, 0);
  close(saved_in);
  close(again);
  close(slave);
  close(master);
}

TEST(BoardLines, EachSetUpOpensItsLine) {
  struct Case {
    const char* what;
    std::string port, drop_name, drop_bytes;
    std::set<int> open_fds;
    std::string opened;  // FakeLineOpener::last_port; empty when the session is local
    bool telnet;
    std::set<int> socket_fds = {};
  } cases[] = {
      {"STDIO with DOOR.SYS", "STDIO", "DOOR.SYS", door_sys("COM1:", "45"), {}, "stdio", false},
      {"stdio in small letters", "stdio", "DOOR.SYS", door_sys("COM2:", "45"), {}, "stdio", false},
      {"STDIO with DOOR.SYS COM0: is local", "STDIO", "DOOR.SYS", door_sys("COM0:", "45"), {}, "",
       false},
      {"DOOR32 telnet socket", "COM1", "DOOR32.SYS", door32_sys("2", "5"), {5}, "fd:5", true},
      {"DOOR32 serial handle, DOOR.DEF COM0", "COM0", "DOOR32.SYS", door32_sys("1", "7"), {7},
       "fd:7", false},
      {"DOOR32 socket with speed 0", "COM1", "DOOR32.SYS",
       door32_sys("2", "5", "JOHN SMITH", "30", "0"), {5}, "fd:5", true},
      {"DOOR32 handle -1 falls back to standard I/O", "COM1", "DOOR32.SYS", door32_sys("2", "-1"),
       {}, "stdio", false},
      {"DOOR32 handle not open falls back to standard I/O", "STDIO", "DOOR32.SYS",
       door32_sys("2", "9"), {5}, "stdio", false},
      // Comm type 0 (and any type but 1 and 2): the board's line wherever there is one.
      {"DOOR32 type 0, an open terminal", "COM1", "DOOR32.SYS", door32_sys("0", "5"), {5}, "fd:5",
       false},
      {"DOOR32 type 0, a live socket", "COM1", "DOOR32.SYS", door32_sys("0", "5"), {5}, "fd:5",
       true, {5}},
      {"DOOR32 type 0, handle -1 under STDIO", "STDIO", "DOOR32.SYS", door32_sys("0", "-1"), {},
       "stdio", false},
      {"DOOR32 type 0, a closed handle under STDIO", "STDIO", "DOOR32.SYS", door32_sys("0", "9"),
       {5}, "stdio", false},
      {"DOOR32 type 0, no line at all: local", "COM1", "DOOR32.SYS", door32_sys("0", "-1"), {}, "",
       false},
      {"DOOR32 type 0, handle 0 not open, COM0: local", "COM0", "DOOR32.SYS", door32_sys("0", "0"),
       {}, "", false},
      {"DOOR32 type 9, a socket", "COM1", "DOOR32.SYS", door32_sys("9", "5"), {5}, "fd:5", true, {5}},
      {"DOOR32 type 9, no line: local", "COM1", "DOOR32.SYS", door32_sys("9", "-1"), {}, "", false},
      {"the sysop on a board's line is no local session", "STDIO", "DOOR32.SYS",
       door32_sys("2", "5", "SYSOP X"), {5}, "fd:5", true},
      {"COM1 with DOOR.SYS stays the COM port", "COM1", "DOOR.SYS", door_sys("COM1:", "45"), {},
       "COM1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld w;
    w.files.put("DOOR.DEF", door_def(c.drop_name, c.port));
    w.files.put(c.drop_name, c.drop_bytes);
    w.lines.open_fds = c.open_fds;
    w.lines.socket_fds = c.socket_fds;
    w.lines.port_carrier_on = false;  // no carrier on any COM port
    w.run();
    EXPECT_EQ(w.lines.last_port, c.opened);
    EXPECT_EQ(w.lines.last_telnet, c.telnet);
    EXPECT_EQ(w.door->term.local_mode, c.opened.empty() ? 1 : 0);
    EXPECT_EQ(w.door->read_step, vormica::ReadStep::kNone) << "the session opened";
  }
}

TEST(BoardTime, AllowanceIsTheSmallerOfDoorDefAndTheBoard) {
  struct Case {
    int door_def_minutes;
    std::string board_minutes;
    float allowance;
    bool enforced;
  } cases[] = {
      {60, "45", 45, true}, {30, "45", 30, true}, {0, "45", 45, true},
      {60, "", 60, true},   {0, "", 0, false},   {60, "0", 0, true},
  };
  for (bool door32 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE((door32 ? "DOOR32.SYS " : "DOOR.SYS ") + std::to_string(c.door_def_minutes) +
                   " / '" + c.board_minutes + "'");
      FakeWorld w;
      std::string name = door32 ? "DOOR32.SYS" : "DOOR.SYS";
      w.files.put("DOOR.DEF", door_def(name, "STDIO", c.door_def_minutes));
      w.files.put(name, door32 ? door32_sys("2", "-1", "JOHN SMITH", c.board_minutes)
                               : door_sys("COM1:", c.board_minutes));
      w.script.hangup();
      w.run();
      EXPECT_EQ(w.door->sysop.allowance_minutes, c.allowance);
      EXPECT_EQ(w.door->config.max_door_minutes, c.door_def_minutes);  // as DOOR.DEF gives it
      EXPECT_EQ(w.door->sysop.allowance_enforced, c.enforced);
    }
  }
}

TEST(BoardTime, CallerLeavesWhenTheBoardsMinutesRunOut) {
  for (int board : {5, 10}) {
    FakeWorld w;
    w.files.put("DOOR.DEF", door_def("DOOR32.SYS", "STDIO", 60));
    w.files.put("DOOR32.SYS", door32_sys("2", "5", "JOHN SMITH", std::to_string(board)));
    w.lines.open_fds = {5};
    w.script.advance(5 * 60);
    EXPECT_EQ(w.run(), 0);
    bool ended = w.sent().find("Your time in this door is up.") != std::string::npos;
    EXPECT_EQ(ended, board == 5) << board << " minutes";
  }
}

}  // namespace
