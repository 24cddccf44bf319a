// The sysop's monitor over the fakes: the door is a SysopDoor, a monitor is one end of a
// socket pair (or a connection to the door's real socket in a scratch directory).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "monitor/host.h"
#include "monitor/protocol.h"
#include "platform/linux_local_sockets.h"
#include "support/door_binary.h"
#include "support/door_process.h"
#include "support/sysop_door.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica::monitor {
namespace {

using testing::SysopDoor;

std::string be32(uint32_t v) {
  std::string s;
  for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 0xff);
  return s;
}

bool screen_has(const ScreenModel& m, const std::string& text) {
  for (int r = 1; r <= 25; ++r)
    if (m.row_text(r).find(text) != std::string::npos) return true;
  return false;
}

// The monitor's end of a connection: what it sends, and the door's frames applied to its copy
// of the screen.
struct Peer {
  int fd = -1;
  FrameReader in;
  ScreenModel screen;
  Welcome welcome;
  Role role = Role::kTyping;
  std::vector<Frame> others;  // frames that are not screen frames
  bool eof = false;

  Peer() = default;
  explicit Peer(int f) : fd(f) {}
  ~Peer() {
    if (fd >= 0) close(fd);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void key(Key k) { send(encode_key(k)); }
  void keys(const std::string& text) {
    for (unsigned char c : text) key(Key::byte(c));
  }
  // Takes what the door has sent so far.
  void take() {
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) eof = true;
      if (n <= 0) break;
      in.feed(buf, static_cast<size_t>(n));
    }
    Frame f;
    while (in.next(f) == FrameReader::kFrame) {
      if (f.type == Type::kScreen) {
        EXPECT_TRUE(apply_screen(f, screen));
      } else if (f.type == Type::kWelcome) {
        EXPECT_TRUE(decode_welcome(f, welcome));
        role = welcome.role;
      } else if (f.type == Type::kRole) {
        EXPECT_TRUE(decode_role(f, role));
      } else {
        others.push_back(f);
      }
    }
  }
};

// Records what the door's waits ask for.
struct RecordingWaiter : Waiter {
  Waiter* inner;
  size_t more = 0;
  int timeout = 0;
  explicit RecordingWaiter(Waiter* w) : inner(w) {}
  void wait(int a, int b, int t) override { wait_more(a, b, {}, t); }
  void wait_writable(int fd, int t) override {
    if (inner) inner->wait_writable(fd, t);
  }
  void wait_more(int a, int b, std::span<WaitFd> m, int t) override {
    more = m.size();
    timeout = t;
    if (on_wait) on_wait();
    if (inner) inner->wait(a, b, t);
  }
  std::function<void()> on_wait;
};

// A host installed as the door installs it: around the door's console and waiter, and in
// their place until it goes.
struct Uninstall {
  Door* d = nullptr;
  MonitorHost::Console was;
  void operator()(MonitorHost* h) const {
    delete h;
    d->p.display = was.display;
    d->p.keyboard = was.keyboard;
    d->p.waiter = was.waiter;
  }
};
using HostPtr = std::unique_ptr<MonitorHost, Uninstall>;
HostPtr install_host(Door& d) {
  static LinuxLocalSockets sockets;
  MonitorHost::Console was{d.p.display, d.p.keyboard, d.p.waiter};
  HostPtr h(new MonitorHost(d, was, sockets, *d.p.clock), Uninstall{&d, was});
  d.p.display = h.get();
  d.p.keyboard = h.get();
  d.p.waiter = h.get();
  return h;
}

// A door with a monitor host around its console, and monitors joined by socket pairs. It
// snoops unless told otherwise, so its monitors see the caller's screen.
struct Watched : SysopDoor {
  RecordingWaiter waits{nullptr};
  HostPtr host;
  explicit Watched(bool keyboard = false, float snoop = -1) : SysopDoor(true) {
    waits.inner = d->p.waiter;
    d->p.waiter = &waits;
    w.keyboard.present = keyboard;
    d->term.snoop = snoop;
    d->term.screen.clear_all();
    host = install_host(*d);
  }
  std::unique_ptr<Peer> join(Purpose purpose = Purpose::kMonitor) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    host->adopt(sv[0]);
    auto p = std::make_unique<Peer>(sv[1]);
    p->send(encode_hello({kVersion, purpose}));
    host->service();
    p->take();
    return p;
  }
  void say(const std::string& text) {
    show_line(d->term, text);
  }
};

TEST(Protocol, FramesRoundTrip) {
  auto parse = [](const std::string& bytes) {
    FrameReader r;
    Frame f;
    r.feed(bytes.data(), bytes.size());
    EXPECT_EQ(r.next(f), FrameReader::kFrame);
    EXPECT_EQ(r.buffered(), 0u);
    return f;
  };
  Hello h;
  ASSERT_TRUE(decode_hello(parse(encode_hello({1, Purpose::kQuery})), h));
  EXPECT_EQ(h.purpose, Purpose::kQuery);
  Welcome w;
  ASSERT_TRUE(decode_welcome(parse(encode_welcome({1, 65535, Role::kWatching})), w));
  EXPECT_EQ(w.node, 65535);
  EXPECT_EQ(w.role, Role::kWatching);
  for (Key k : {Key::byte(0), Key::byte(255), Key::extended(72), Key{Key::kF8, 0}, Key{Key::kF10, 0},
                Key{Key::kF7, 0}}) {
    Key got;
    ASSERT_TRUE(decode_key(parse(encode_key(k)), got));
    EXPECT_EQ(got.kind, k.kind);
    EXPECT_EQ(got.code, k.code);
  }
  Info in{3, -2, 86400, Activity::kViewer, 2, std::string(200, 'x'), "10:00:00", "2001:db8::7"}, out;
  ASSERT_TRUE(decode_info(parse(encode_info(in)), out));
  EXPECT_EQ(out.minutes_left, -2);
  EXPECT_EQ(out.idle_seconds, 86400);
  EXPECT_EQ(out.activity, Activity::kViewer);
  EXPECT_EQ(out.caller, std::string(kMaxText, 'x'));  // long texts are cut to the bound
  EXPECT_EQ(out.address, "2001:db8::7");
  // A door that sends no address (the frame ends after the logon time) is read with none; a
  // field cut short, or anything after the address, is malformed.
  std::string whole = encode_info(in);
  std::string no_address = encode_info({3, 0, 0, Activity::kMenu, 0, "Ann Lee", "10:00:00", ""});
  no_address.pop_back();  // the empty address's length byte
  no_address[3] = static_cast<char>(no_address[3] - 1);
  ASSERT_TRUE(decode_info(parse(no_address), out));
  EXPECT_EQ(out.caller, "Ann Lee");
  EXPECT_EQ(out.address, "");
  std::string cut = whole.substr(0, whole.size() - 1);
  cut[3] = static_cast<char>(cut[3] - 1);
  EXPECT_FALSE(decode_info(parse(cut), out));
  std::string longer = whole + "x";
  longer[3] = static_cast<char>(longer[3] + 1);
  EXPECT_FALSE(decode_info(parse(longer), out));
  std::string bye;
  ASSERT_TRUE(decode_bye(parse(encode_bye("node 3: the caller left")), bye));
  EXPECT_EQ(bye, "node 3: the caller left");

  // A frame that comes a byte at a time is whole only at its last byte.
  std::string frame = encode_hello({});
  FrameReader r;
  Frame f;
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    r.feed(&frame[i], 1);
    EXPECT_EQ(r.next(f), FrameReader::kNeedMore);
  }
  r.feed(&frame.back(), 1);
  EXPECT_EQ(r.next(f), FrameReader::kFrame);
}

TEST(Protocol, ScreenChangesCarryOnlyWhatChanged) {
  ScreenModel door, copy;
  door.set_color(14, 1);
  door.move(3, 10);
  door.write("HELLO");
  door.set_color(20, 2);  // blinking red on green
  door.write("!");
  door.set_cursor_visible(false);
  SentScreen sent;
  Frame f{Type::kScreen, ""};
  std::string full = encode_screen_changes(door, sent);
  EXPECT_GT(full.size(), 4000u);
  f.body = full.substr(5);
  ASSERT_TRUE(apply_screen(f, copy));
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(copy.cell(r, c), door.cell(r, c)) << r << "," << c;
  EXPECT_EQ(copy.row(), 3);
  EXPECT_EQ(copy.col(), 16);
  EXPECT_FALSE(copy.cursor_visible());
  EXPECT_TRUE(encode_screen_changes(door, sent).empty());  // nothing changed, nothing sent

  door.move(25, 80);
  door.write("X");
  std::string small = encode_screen_changes(door, sent);
  EXPECT_LT(small.size(), 16u);
  f.body = small.substr(5);
  ASSERT_TRUE(apply_screen(f, copy));
  EXPECT_EQ(copy.cell(25, 80).ch, 'X');
  EXPECT_EQ(copy.cell(3, 15), door.cell(3, 15));
}

// Every malformed frame closes that connection alone: the door's caller sees nothing of it
// and a monitor joined beside it goes on.
TEST(Host, MalformedFramesCloseThatConnectionAlone) {
  std::string hello = encode_hello({});
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a frame of 4 GiB", be32(0xffffffffu) + "\x01"},
      {"a frame just past the bound", be32(kMaxFrame + 1)},
      {"an empty frame", be32(0)},
      {"garbage", "GET / HTTP/1.0\r\n\r\n"},
      {"a key before the Hello", encode_key(Key::byte('A'))},
      {"a Hello with the wrong magic", encode(Type::kHello, "VMOX\x01\x01")},
      {"a Hello of version 0", encode(Type::kHello, std::string("VMON\x00\x01", 6))},
      {"a Hello of no purpose", encode(Type::kHello, std::string("VMON\x01\x07", 6))},
      {"a short Hello", encode(Type::kHello, "VMO")},
      {"a second Hello", hello + hello},
      {"a key of no kind", hello + encode(Type::kKey, std::string("\x09\x00", 2))},
      {"a key of none", hello + encode(Type::kKey, std::string("\x00\x41", 2))},
      {"an F8 with a code", hello + encode(Type::kKey, std::string("\x03\x01", 2))},
      {"an F7 with a code", hello + encode(Type::kKey, std::string("\x06\x01", 2))},
      {"a key past F7", hello + encode(Type::kKey, std::string("\x07\x00", 2))},
      {"a key with more bytes", hello + encode(Type::kKey, std::string("\x01\x41\x00", 3))},
      {"a door's frame from a monitor", hello + encode_bye("x")},
      {"an unknown type", hello + encode(static_cast<Type>(99), "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watched o;
    auto good = o.join();
    ASSERT_EQ(o.host->monitors(), 1u);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    o.host->adopt(sv[0]);
    Peer bad(sv[1]);
    bad.send(c.bytes);
    o.host->service();
    bad.take();
    EXPECT_TRUE(bad.eof);
    EXPECT_EQ(o.host->monitors(), 1u);
    EXPECT_EQ(o.take_sent(), "");
    o.say("STILL HERE");
    good->take();
    EXPECT_TRUE(screen_has(good->screen, "STILL HERE"));
    EXPECT_FALSE(good->eof);
  }
}

TEST(Host, HalfAFrameThenNothingIsClosedAtTheHelloTime) {
  Watched o;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  o.host->adopt(sv[0]);
  Peer half(sv[1]);
  half.send(encode_hello({}).substr(0, 5));
  o.host->service();
  half.take();
  EXPECT_FALSE(half.eof);
  // The door's waits are bounded by the connection's Hello time, then it is closed.
  o.w.clock.advance_ms(4900);
  o.host->service();
  half.take();
  EXPECT_FALSE(half.eof) << "closed before its Hello time";
  o.w.script.advance(0);
  o.host->wait(-1, -1, 60000);
  EXPECT_GE(o.waits.timeout, 100);
  EXPECT_LE(o.waits.timeout, 101);  // cut short for the Hello time
  o.w.clock.advance_ms(100);
  o.host->service();
  half.take();
  EXPECT_TRUE(half.eof);
  EXPECT_EQ(o.host->monitors(), 0u);
}

TEST(Host, AttachSendsTheScreenWithTheStatusLineThenItsChanges) {
  Watched o;
  auto m = o.join();
  EXPECT_EQ(m->welcome.node, 1);
  EXPECT_EQ(m->role, Role::kTyping);
  EXPECT_TRUE(o.d->term.watched);
  EXPECT_EQ(m->screen.row_text(25).substr(0, 10), "John Smith");
  EXPECT_EQ(m->screen.cell(25, 1).fg, 11);
  EXPECT_EQ(m->screen.cell(25, 1).bg, 1);
  o.say("WHILE WATCHED");
  m->take();
  EXPECT_TRUE(screen_has(m->screen, "WHILE WATCHED"));
  EXPECT_EQ(o.take_sent().find("WHILE WATCHED") != std::string::npos, true);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(m->screen.row_text(r), o.d->term.screen.row_text(r));

  // Detach: the door goes on as before.
  close(m->fd);
  m->fd = -1;
  o.host->service();
  EXPECT_EQ(o.host->monitors(), 0u);
  EXPECT_FALSE(o.d->term.watched);
}

// With snoop off a monitor that attaches is told on its screen that F9 shows the caller's
// screen, with the status line; output does not show; F9 then shows the caller's screen as it
// stands, at once; F9 again clears it but for the status line and the hint.
TEST(Host, SnoopOffShowsTheHintAndF9TheCallersScreen) {
  Watched o(false, 0);
  o.say("BEFORE");
  EXPECT_FALSE(screen_has(o.d->term.screen, "BEFORE"));
  auto m = o.join();
  EXPECT_EQ(m->screen.row_text(1), kSnoopHint);
  EXPECT_EQ(m->screen.row_text(25).substr(0, 10), "John Smith");
  o.say("WHILE WATCHED");
  m->take();
  EXPECT_FALSE(screen_has(m->screen, "WHILE WATCHED"));
  auto second = o.join();  // the hint is not written twice
  EXPECT_FALSE(screen_has(second->screen, "BEFORE"));
  EXPECT_NE(second->screen.row_text(2), kSnoopHint);

  m->key(Key{Key::kF9, 0});
  o.w.script.line("x\r");
  read_reply(o.d->term);
  m->take();
  EXPECT_EQ(o.d->term.snoop, -1);
  EXPECT_EQ(m->screen.row_text(1), "BEFORE");
  EXPECT_EQ(m->screen.row_text(2), "WHILE WATCHED");
  EXPECT_EQ(m->screen.row_text(3), "x");
  EXPECT_EQ(m->screen.row_text(25).substr(0, 10), "John Smith");

  m->key(Key{Key::kF9, 0});
  o.w.script.line("y\r");
  read_reply(o.d->term);
  o.say("UNSEEN");
  m->take();
  EXPECT_EQ(o.d->term.snoop, 0);
  EXPECT_EQ(m->screen.row_text(1), kSnoopHint);
  for (int r = 2; r <= 24; ++r) EXPECT_EQ(m->screen.row_text(r), "") << r;
  EXPECT_EQ(m->screen.row_text(25).substr(0, 10), "John Smith");
}

// A headless door that snoops keeps its screen without drawing it; a monitor that attaches at
// a more-prompt in the middle of a listing sees the page as the caller has it, then the rest.
TEST(Host, AttachedMidListingSeesTheScreenAsItStands) {
  Watched o;
  o.w.display.is_headless = true;
  o.d->term.snoop = -1;
  std::unique_ptr<Peer> m;
  std::string at_attach;
  int draws_before = 0;
  o.waits.on_wait = [&] {
    if (m) return;
    draws_before = o.w.display.draws;
    m = o.join();
    for (int r = 1; r <= 24; ++r) at_attach += m->screen.row_text(r) + "\n";
  };
  o.w.script.advance(0).line("\r").line("\r");
  int draws = o.w.display.draws;
  o.d->term.hold_output = true;
  for (int i = 1; i <= 60; ++i) o.say("L" + std::to_string(i));
  o.d->term.hold_output = false;
  flush_output(o.d->term);
  ASSERT_TRUE(m);
  EXPECT_EQ(draws_before, draws);  // not drawn while nobody could see it
  EXPECT_GT(o.w.display.draws, draws_before);
  // The first 23 lines and the prompt under them: what the caller's screen showed then.
  std::string page;
  for (int i = 1; i <= 23; ++i) page += "L" + std::to_string(i) + "\n";
  page += "[ENTER] to continue, [E] to end\n";
  EXPECT_EQ(at_attach, page);
  // And the rest as it came: held output reaches the monitors at their own pace and whenever
  // the door waits, as it does next for the caller.
  o.host->wait(-1, -1, 0);
  m->take();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(m->screen.row_text(r), o.d->term.screen.row_text(r)) << r;
  EXPECT_TRUE(screen_has(m->screen, "L60"));
  EXPECT_EQ(m->screen.row_text(25).substr(0, 10), "John Smith");
}

// In a listing the door waits at every page; its monitors are sent the screen at most every
// 20 ms, each wait ending in time for the next sending, and outside a listing at once.
TEST(Host, InAListingMonitorsAreSentTheScreenAtTheirOwnPace) {
  Watched o;
  auto m = o.join();  // sent the whole screen just now
  o.w.script.advance(0).advance(0);  // the two waits
  o.d->term.hold_output = true;
  show_line(o.d->term, "PAGE ONE");
  o.w.clock.advance_ms(5);
  o.host->wait(-1, -1, 60000);
  m->take();
  EXPECT_GE(o.waits.timeout, 15);
  EXPECT_LE(o.waits.timeout, 16);  // cut short for the next sending, 20 ms after the last
  EXPECT_FALSE(screen_has(m->screen, "PAGE ONE"));
  o.w.clock.advance_ms(15);
  o.host->wait(-1, -1, 60000);
  m->take();
  EXPECT_TRUE(screen_has(m->screen, "PAGE ONE"));
  EXPECT_EQ(o.waits.timeout, 60000);  // nothing was left to send
  o.d->term.hold_output = false;
  o.say("MENU");
  m->take();
  EXPECT_TRUE(screen_has(m->screen, "MENU"));
}

TEST(Host, F8FromAMonitorIsAnsweredThere) {
  Watched o;  // headless: the typing monitor is the door's keyboard
  auto m = o.join();
  m->key(Key{Key::kF8, 0});
  m->keys("10\r");
  o.w.script.line("A\r");
  EXPECT_EQ(read_reply(o.d->term), "A");
  std::string sent = o.take_sent();
  EXPECT_NE(sent.find("YOU MUST BE OFF in 10 minutes!"), std::string::npos) << sent;
  EXPECT_EQ(o.d->sysop.logoff_at - o.d->clock.seconds_since_midnight(), 600);
  m->take();
  EXPECT_TRUE(screen_has(m->screen, "Minutes till user forced off? ["));
  EXPECT_TRUE(screen_has(m->screen, "YOU MUST BE OFF in 10 minutes!"));

  // A monitor's answer is checked: one that is not a whole number changes nothing.
  m->key(Key{Key::kF8, 0});
  m->keys("-5\r");
  o.w.script.line("B\r");
  EXPECT_EQ(read_reply(o.d->term), "B");
  EXPECT_EQ(o.take_sent().find("YOU MUST BE OFF"), std::string::npos);
  EXPECT_EQ(o.d->sysop.logoff_at - o.d->clock.seconds_since_midnight(), 600);
  m->take();
  EXPECT_TRUE(screen_has(m->screen, "Minutes must be a whole number from 0 to 9999: nothing changed"));
}

// F7 at a monitor asks there; Y ends the call as the sysop's hang-up, and the monitors are
// told that the caller left.
TEST(Host, F7FromAMonitorHangsUpAfterAsking) {
  Watched o;
  auto m = o.join();
  m->key(Key{Key::kF7, 0});
  m->keys("Y\r");
  o.w.script.line("never read");
  try {
    read_reply(o.d->term);
    ADD_FAILURE() << "the call went on";
  } catch (const DoorEnd& e) {
    EXPECT_EQ(e.how, CallEnd::kSysopHangup);
    EXPECT_EQ(e.status, kExitNormal);
  }
  EXPECT_EQ(o.take_sent(), "");
  o.host.reset();
  m->take();
  EXPECT_TRUE(screen_has(m->screen, "Hang up on the caller? (Y/N) Y"));
  ASSERT_EQ(m->others.size(), 1u);
  std::string bye;
  ASSERT_TRUE(decode_bye(m->others[0], bye));
  EXPECT_EQ(bye, "node 1: the caller left");
}

TEST(Host, AMonitorLeavingMidF8ChangesNothing) {
  Watched o;
  auto m = o.join();
  float before = o.d->sysop.logoff_at = o.d->clock.seconds_since_midnight() + 600;
  m->key(Key{Key::kF8, 0});
  m->keys("1");
  o.w.script.line("A").advance(0).line("\r");
  o.waits.on_wait = [&] {
    if (m->fd >= 0 && o.d->sysop.running_handlers) {
      close(m->fd);
      m->fd = -1;
    }
  };
  const std::string reply = read_reply(o.d->term);
  EXPECT_EQ(m->fd, -1);
  EXPECT_EQ(o.d->sysop.logoff_at, before);
  EXPECT_EQ(o.take_sent().find("YOU MUST BE OFF"), std::string::npos);
  EXPECT_EQ(reply, "A");
}

TEST(Host, F9FromAMonitorSnoopsAndClears) {
  Watched o(false, 0);
  auto m = o.join();
  m->key(Key{Key::kF9, 0});
  m->key(Key::byte('\r'));
  read_reply(o.d->term);
  EXPECT_EQ(o.d->term.snoop, -1);
  m->take();
  EXPECT_FALSE(screen_has(m->screen, kSnoopHint));
  m->key(Key{Key::kF9, 0});
  m->key(Key::byte('\r'));
  read_reply(o.d->term);
  EXPECT_EQ(o.d->term.snoop, 0);
  m->take();
  EXPECT_EQ(m->screen.row_text(1), kSnoopHint);
  for (int r = 2; r <= 24; ++r) EXPECT_EQ(m->screen.row_text(r), "") << r;
  EXPECT_EQ(m->screen.row_text(25).substr(0, 10), "John Smith");
  // Off means off: output is not shown until F9 again.
  o.say("UNSEEN");
  m->take();
  EXPECT_FALSE(screen_has(m->screen, "UNSEEN"));
}

TEST(Host, F10ChatBetweenMonitorAndCaller) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the monitor is killed mid-chat" : "Escape at the monitor");
    Watched o;
    auto m = o.join();
    o.d->sysop.logoff_at = o.d->clock.seconds_since_midnight() + 600;
    m->key(Key{Key::kF10, 0});
    m->keys("hi\r");
    // The caller's bytes come first in the chat; the reply is typed after it.
    o.w.script.line("yo").advance(0).advance(0).line("B\r");
    // Once both sides have typed, two minutes pass in the chat; then the monitor ends it.
    bool ended = false;
    o.waits.on_wait = [&] {
      if (!o.d->sysop.in_chat || ended) return;
      ended = true;
      o.w.clock.advance(120);
      m->take();
      if (killed) {
        close(m->fd);
        m->fd = -1;
      } else {
        m->key(Key::byte(27));
      }
    };
    const std::string reply = read_reply(o.d->term);
    EXPECT_TRUE(ended);
    std::string sent = o.take_sent();
    EXPECT_NE(sent.find("Yo!  This is Jane,"), std::string::npos);
    EXPECT_NE(sent.find("hi\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Chat mode terminated"), std::string::npos);
    EXPECT_FALSE(o.d->sysop.in_chat);
    EXPECT_EQ(reply, "B");
    // Both sides' characters were on the monitor's screen.
    EXPECT_TRUE(screen_has(m->screen, "SysOp - Hit ESC to exit chat mode"));
    EXPECT_TRUE(screen_has(m->screen, "yo"));
    EXPECT_TRUE(screen_has(m->screen, "hi"));
    // The chat cost the caller no time.
    EXPECT_EQ(o.d->sysop.logoff_at - o.d->clock.seconds_since_midnight(), 600);
  }
}

TEST(Host, ASecondMonitorWatchesOnlyUntilTheFirstLeaves) {
  Watched o;
  auto first = o.join();
  auto second = o.join();
  EXPECT_EQ(first->role, Role::kTyping);
  EXPECT_EQ(second->role, Role::kWatching);
  EXPECT_EQ(o.host->monitors(), 2u);
  // Both see the same screen; the watcher's keys do nothing.
  second->key(Key{Key::kF9, 0});
  second->keys("X\r");
  first->keys("Y\r");
  EXPECT_EQ(read_reply(o.d->term), "Y");
  EXPECT_EQ(o.d->term.snoop, -1);
  first->take();
  second->take();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(first->screen.row_text(r), second->screen.row_text(r));
  close(first->fd);
  first->fd = -1;
  o.host->service();
  second->take();
  EXPECT_EQ(second->role, Role::kTyping);
  second->keys("Z\r");
  EXPECT_EQ(read_reply(o.d->term), "Z");
}

TEST(Host, AMonitorThatDoesNotReadIsCutOff) {
  Watched o;
  auto slow = o.join();
  auto fast = o.join();
  int small = 4096;
  setsockopt(slow->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto start = std::chrono::steady_clock::now();
  // Each line scrolls the whole text area: some 4 KB of changes a line.
  for (int i = 0; i < 400 && o.host->monitors() == 2; ++i) {
    o.d->term.line_count = 0;
    o.say("LINE " + std::to_string(i) + std::string(60, static_cast<char>('a' + i % 26)));
    fast->take();
  }
  EXPECT_EQ(o.host->monitors(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  slow->take();
  // What it was sent before the cut, and then the end of its stream.
  for (int i = 0; i < 100 && !slow->eof; ++i) slow->take();
  EXPECT_TRUE(slow->eof);
  EXPECT_FALSE(fast->eof);
  o.say("GOES ON");
  fast->take();
  EXPECT_TRUE(screen_has(fast->screen, "GOES ON"));
}

TEST(Host, QueryAnswersTheNodesFacts) {
  Watched o;
  o.d->caller.logon_time = "09:58:00";
  o.d->caller.address = "198.51.100.23";
  o.d->activity = vormica::Activity::kQuestionnaire;
  o.d->sysop.logoff_at = o.d->clock.seconds_since_midnight() + 25 * 60 + 30;
  o.d->sysop.last_input_at = o.d->clock.seconds_since_midnight() - 42;
  auto m = o.join();
  auto q = o.join(Purpose::kQuery);
  ASSERT_EQ(q->others.size(), 1u);
  Info info;
  ASSERT_TRUE(decode_info(q->others[0], info));
  EXPECT_EQ(info.node, 1);
  EXPECT_EQ(info.caller, "John Smith");
  EXPECT_EQ(info.logon_time, "09:58:00");
  EXPECT_EQ(info.minutes_left, 25);
  EXPECT_EQ(info.idle_seconds, 42);
  EXPECT_EQ(info.activity, Activity::kQuestionnaire);
  EXPECT_EQ(info.monitors, 1);
  EXPECT_EQ(info.address, "198.51.100.23");
  EXPECT_TRUE(q->eof);  // answered and closed
  o.d->sysop.in_chat = true;
  auto q2 = o.join(Purpose::kQuery);
  ASSERT_TRUE(decode_info(q2->others.at(0), info));
  EXPECT_EQ(info.activity, Activity::kChat);
}

// The caller's address on the status line, at the right of the name's columns, where it fits
// whole beside the name: every other piece keeps its column, and with no address the line is
// as it always was. A monitor sees it there.
TEST(Host, TheStatusLineShowsTheCallersAddressWhereItFits) {
  struct Case {
    const char* name;
    std::string first, last, address;
    std::string name_columns;  // columns 1 to 54
  } cases[] = {
      {"an address", "John", "Smith", "203.0.113.7", "John Smith" + std::string(32, ' ') + "203.0.113.7 "},
      {"no address", "John", "Smith", "", "John Smith" + std::string(44, ' ')},
      {"too long beside the name", std::string(30, 'A'), std::string(10, 'B'), "2001:db8::1:2:3",
       std::string(30, 'A') + " " + std::string(10, 'B') + std::string(13, ' ')},
      {"a control in it", "John", "Smith", "1.2.3.4\x1b", "John Smith" + std::string(35, ' ') + "1.2.3.4? "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysopDoor od(false);
    od.d->caller.first_name = c.first;
    od.d->caller.last_name = c.last;
    od.d->caller.address = c.address;
    od.d->cmd.node_id = " 2";
    draw_status_line(od.d->term, od.d->caller, od.d->cmd.node_id);
    std::string row = od.d->term.screen.row_text(25);
    EXPECT_EQ(row.substr(0, 54), c.name_columns);
    EXPECT_EQ(row.substr(54, 8), "Node:  2");
    EXPECT_EQ(row.substr(69, 8), "10:00:00");
  }
  Watched o;
  o.d->caller.address = "198.51.100.23";
  auto m = o.join();
  EXPECT_EQ(m->screen.row_text(25).substr(40, 14), "198.51.100.23 ");
}

// ---- The door's socket ----

struct SocketDir {
  std::string path;
  SocketDir() {
    char t[] = "/tmp/vormica-monitor-XXXXXX";
    path = mkdtemp(t);
  }
  ~SocketDir() { std::filesystem::remove_all(path); }
  std::string sock() const { return path + "/.vormica/node-1.sock"; }
};

int connect_to(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Socket, MadeForTheNodeAndRemovedAtTheEnd) {
  SocketDir dir;
  std::unique_ptr<Peer> m;
  {
    Watched o;
    o.host->set_directory(dir.path);
    o.host->service();
    ASSERT_TRUE(o.host->listening());
    struct stat st {};
    ASSERT_EQ(stat((dir.path + "/.vormica").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(dir.sock().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int fd = connect_to(dir.sock());
    ASSERT_GE(fd, 0);
    m = std::make_unique<Peer>(fd);
    m->send(encode_hello({}));
    o.host->service();
    m->take();
    EXPECT_EQ(o.host->monitors(), 1u);
  }
  // The door ended: its monitor is told so, and the socket is gone.
  m->take();
  EXPECT_TRUE(m->eof);
  std::string bye;
  ASSERT_EQ(m->others.size(), 1u);
  ASSERT_TRUE(decode_bye(m->others[0], bye));
  EXPECT_EQ(bye, "node 1: the caller left");
  EXPECT_FALSE(std::filesystem::exists(dir.sock()));
  // The directory stays for the next door, the user's alone.
  struct stat st {};
  ASSERT_EQ(stat((dir.path + "/.vormica").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Socket, NodesShareTheDirectoryUntilTheLastEnds) {
  SocketDir dir;
  auto one = std::make_unique<Watched>();
  Watched two;
  two.d->cmd.node_id = " 2";
  for (Watched* o : {one.get(), &two}) {
    o->host->set_directory(dir.path);
    o->host->service();
    ASSERT_TRUE(o->host->listening());
  }
  one.reset();
  EXPECT_FALSE(std::filesystem::exists(dir.sock()));
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/.vormica/node-2.sock"));
}

TEST(Socket, AStaleSocketIsReplaced) {
  SocketDir dir;
  mkdir((dir.path + "/.vormica").c_str(), 0700);
  {
    // A socket bound and closed without removal: a door that died.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    dir.sock().copy(a.sun_path, sizeof a.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
  }
  Watched o;
  o.host->set_directory(dir.path);
  o.host->service();
  EXPECT_TRUE(o.host->listening());
  int fd = connect_to(dir.sock());
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST(Socket, NotFollowedWhereDotVormicaIsAFileOrALink) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a file");
    SocketDir dir, elsewhere;
    if (link) ASSERT_EQ(symlink(elsewhere.path.c_str(), (dir.path + "/.vormica").c_str()), 0);
    else std::ofstream(dir.path + "/.vormica") << "x";
    Watched o;
    o.host->set_directory(dir.path);
    o.host->service();
    EXPECT_FALSE(o.host->listening());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path));
    o.say("ON");  // the session goes on
    EXPECT_NE(o.take_sent().find("ON"), std::string::npos);
  }
}

TEST(Socket, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  SocketDir dir;
  Watched o;
  o.host->set_directory(dir.path);
  o.host->service();
  ASSERT_TRUE(o.host->listening());
  // Even with the modes opened up, the peer's user is looked at.
  chmod(dir.path.c_str(), 0755);
  chmod((dir.path + "/.vormica").c_str(), 0777);
  chmod(dir.sock().c_str(), 0777);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = connect_to(dir.sock());
    if (fd < 0) _exit(4);
    std::string hello = encode_hello({});
    if (write(fd, hello.data(), hello.size()) < 0) _exit(5);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(6);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) _exit(7);
    char buf[64];
    _exit(read(fd, buf, sizeof buf) <= 0 ? 0 : 8);  // closed with no answer
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  for (int i = 0; i < 50 && o.host->monitors() == 0; ++i) {
    o.host->wait(-1, -1, 100);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      pid = -1;
      break;
    }
  }
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(o.host->monitors(), 0u);
  EXPECT_EQ(o.take_sent(), "");
}

TEST(Socket, WithNoMonitorAWaitIsAsLongAsTheDoorAsks) {
  SocketDir dir;
  SysopDoor o;
  RecordingWaiter rec(o.d->p.waiter);
  o.d->p.waiter = &rec;
  HostPtr host = install_host(*o.d);
  host->set_directory(dir.path);
  host->service();
  ASSERT_TRUE(host->listening());
  host->wait(-1, -1, 60000);
  EXPECT_EQ(rec.more, 1u);  // the listening socket alone
  EXPECT_EQ(rec.timeout, 60000);
  // A thousand connects cost the door an accept and a close each, and leave nothing behind.
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i) {
    int fd = connect_to(dir.sock());
    if (fd >= 0) fds.push_back(fd);
    if (i % 10 == 0) host->service();
    if (fds.size() > 200) {
      for (int f : fds) close(f);
      fds.clear();
    }
  }
  for (int f : fds) close(f);
  for (int i = 0; i < 5; ++i) host->service();
  EXPECT_EQ(host->monitors(), 0u);
  host->wait(-1, -1, 60000);
  EXPECT_EQ(rec.more, 1u);
}

// `vormica who` asks the door's socket: its table and its JSON give the caller's address (a
// door with none shows "-" and "").
TEST(Socket, WhoShowsTheCallersAddress) {
  for (std::string address : {"203.0.113.7", ""}) {
    SCOPED_TRACE(address);
    SocketDir dir;
    testing::write_file(dir.path + "/DOOR.DEF", "Jane\r\nSysop\r\nDOOR.SYS\r\nSTDIO\r\nB\r\n5\r\n60\r\n");
    Watched o;
    o.d->caller.address = address;
    o.host->set_directory(dir.path);
    o.host->service();
    ASSERT_TRUE(o.host->listening());
    auto ask = [&](std::vector<std::string> args) {
      std::vector<std::string> argv = {testing::door_binary(), "who", "-C", dir.path};
      argv.insert(argv.end(), args.begin(), args.end());
      testing::Child who(argv, "", testing::environment_with({}));
      // The door answers while `who` waits: its socket is served here meanwhile.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (who.running() && std::chrono::steady_clock::now() < until) {
        o.host->service();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(who.wait().value_or(-1), 0) << who.err();
      return who.out();
    };
    std::string json = ask({"--json"});
    EXPECT_NE(json.find("\"state\": \"running\", \"caller\": \"John Smith\", \"address\": \"" + address +
                        "\", \"logon_time\": "),
              std::string::npos)
        << json;
    std::string table = ask({});
    EXPECT_EQ(table.substr(0, table.find('\n')).rfind("Address"), table.find('\n') - 7) << table;
    std::string row = table.substr(table.find('\n') + 1);
    EXPECT_TRUE(row.starts_with("   1  John Smith")) << table;
    EXPECT_TRUE(row.ends_with(" " + (address.empty() ? std::string("-") : address) + "\n")) << table;
  }
}

}  // namespace
}  // namespace vormica::monitor
