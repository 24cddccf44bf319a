// Every node of a multi-node board, with the built door: two nodes at once in one working
// directory, each finding its own drop file (through /D= and through {node}); and DOOR32.SYS
// comm type 0 as boards write it: standard I/O on the caller's pseudo-terminal, a live socket,
// and no line at all on the sysop's terminal.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/node_run.h"
#include "platform/telnet_line.h"

namespace {

using namespace vormica_nodes;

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
  EXPECT_EQ(client.got.find('\xff'), std::string::npos) << "no negotiation on a board's socket";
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
