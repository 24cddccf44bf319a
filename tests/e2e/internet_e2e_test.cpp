// The one-door system on the open internet, attacked as a board would be: socat and
// systemd-socket-activate (standing in for the socket unit) start `vormica auto` for each
// telnet connection on loopback, and scripted callers connect from 127.0.0.2 and up, which
// are not the sysop's own bridges (127.0.0.1 is). Every check is on counts; the waits are
// generous bounds, not measures.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/node_run.h"

namespace {

using namespace vormica_nodes;
using vormica::testing::Child;
using Env = std::vector<std::pair<std::string, std::string>>;

const char kAskName[] = "ENTER YOUR FIRST AND LAST NAME: ";
const char kColorOffer[] = "(Y/N)? ";
const char kNameLocked[] = "That name is locked after too many wrong passwords";
const char kAddressLocked[] = "Too many failed sign-ins from your address";
const char kRegistrationsFull[] = "Too many names registered from your address";
const char kAddressBusy[] = "Too many calls from your address at once. Please call back later.";
const char* const kTools[] = {"socat", "systemd-socket-activate"};

// A connection to 127.0.0.1:`port` from the loopback address `from`; writes never raise
// SIGPIPE, and every read is bounded.
class Conn {
 public:
  Conn(const std::string& from, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(port));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() { hang_up(); }
  bool ok() const { return fd_ >= 0; }
  void send(const std::string& bytes) {
    if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Reads until one of `texts` has come after what an earlier call found: its index, or -1
  // when the line closed or `ms` passed first.
  int until_any(const std::vector<std::string>& texts, int ms = kWaitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t best = std::string::npos;
      int which = -1;
      for (size_t i = 0; i < texts.size(); ++i) {
        size_t at = got.find(texts[i], from_);
        if (at < best) best = at, which = static_cast<int>(i);
      }
      if (which >= 0) {
        from_ = best + texts[static_cast<size_t>(which)].size();
        return which;
      }
      if (fd_ < 0 || closed_) return -1;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return -1;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) closed_ = true;
      else got.append(buf, static_cast<size_t>(n));
    }
  }
  bool until(const std::string& text, int ms = kWaitMs) { return until_any({text}, ms) == 0; }
  // Reads until the door closes the line: true when it did within `ms`.
  bool closed(int ms = kWaitMs) {
    until_any({}, ms);
    return closed_;
  }
  std::string got;

 private:
  int fd_ = -1;
  size_t from_ = 0;
  bool closed_ = false;
};

// Whether a socket listens on the loopback TCP `port` (a call to find out would start a door).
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

// The README's recipe on a free port of `first`..`last`, as this user, in a working directory
// with the examples' DOOR.DEF, with `env` set for the doors.
class Listener {
 public:
  Listener(const std::string& tool, const Scratch& dir, const Env& env, int first, int last)
      : port(free_port(first, last)) {
    const std::string door = vormica::testing::door_binary();
    const std::string p = std::to_string(port);
    std::string line;
    std::string assignments, flags;
    for (const auto& [name, value] : env) {
      assignments += name + "=" + value + " ";
      flags += " -E " + name + "=" + value;
    }
    if (tool == "socat")
      line = assignments + "VORMICA_TELNET=1 socat TCP-LISTEN:" + p +
             ",bind=127.0.0.1,reuseaddr,fork SYSTEM:'cd " + dir.work + " && exec " + door +
             " auto'";
    else
      line = "cd " + dir.work + " && systemd-socket-activate --inetd -a -l 127.0.0.1:" + p +
             " -E VORMICA_TELNET=1" + flags + " " + door + " auto";
    Child::Options o;
    o.argv = {"/bin/sh", "-c", line};
    o.env = vormica::testing::environment_with({{"VORMICA_TELNET", std::nullopt},
                                                {"VORMICA_NODES", std::nullopt},
                                                {"SSH_CONNECTION", std::nullopt}});
    o.own_session = true;
    server = std::make_unique<Child>(o);
    vormica_e2e::eventually([&] { return listening(port); }, std::chrono::milliseconds(kWaitMs));
  }
  ~Listener() {
    kill(-server->pid(), SIGKILL);
    server->kill_now();
  }
  std::string err() const { return server->err(); }
  int port;
  std::unique_ptr<Child> server;
};

void signin_dir(const Scratch& dir) {
  const std::string example = dir.read(std::string(VORMICA_SOURCE_DIR) + "/packaging/DOOR.DEF");
  ASSERT_EQ(example.rfind("Jane\nSysop\nSIGNIN\nSTDIO\n", 0), 0u) << example;
  dir.put(dir.work + "/DOOR.DEF", example);
}

// Runs `body` with a new working directory and listener for each recipe found on this
// machine; skipped, saying so, when neither is.
template <typename Body>
void each_recipe(const Env& env, int first, int last, Body body) {
  int ran = 0;
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    if (access(("/usr/bin/" + tool).c_str(), X_OK) != 0) {
      std::printf("not run: no /usr/bin/%s\n", tool.c_str());
      continue;
    }
    Scratch dir;
    signin_dir(dir);
    if (::testing::Test::HasFatalFailure()) return;
    Listener listener(tool, dir, env, first, last);
    ASSERT_NE(listener.port, 0);
    body(dir, listener);
    if (::testing::Test::HasFatalFailure()) return;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "not run: neither socat nor systemd-socket-activate";
}

// Registers `name` with `password` from `from`, on to the color offer; true when it came.
bool registers(int port, const std::string& from, const std::string& name,
               const std::string& password) {
  Conn c(from, port);
  if (!c.until(kAskName)) return false;
  c.send(name + "\r");
  if (!c.until("NEW PASSWORD: ")) return false;
  c.send(password + "\r");
  if (!c.until("PASSWORD AGAIN: ")) return false;
  c.send(password + "\r");
  return c.until(kColorOffer);
}

// A known caller signs in from `from`: empty when the color offer came, else what the
// caller read.
std::string signs_in(int port, const std::string& from, const std::string& name,
                     const std::string& password) {
  Conn c(from, port);
  if (c.until(kAskName)) {
    c.send(name + "\r");
    if (c.until_any({"\r\nPASSWORD: ", kNameLocked}) == 0) {
      c.send(password + "\r");
      if (c.until(kColorOffer)) return "";
    }
  }
  return "[" + vormica::testing::visible(c.got) + "]";
}

// The records of the store's directory `sub` (names, addresses).
std::vector<std::string> records(const Scratch& dir, const std::string& sub) {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(dir.work + "/vormica.callers.d/" + sub, ec))
    r.push_back(e.path().filename());
  return r;
}

// The process that holds `path` open (an address's place); 0 when none does.
pid_t holder(const std::string& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    pid_t pid = atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(e.path() / "fd", fd_ec))
      if (std::filesystem::read_symlink(fd.path(), fd_ec) == path) return pid;
  }
  return 0;
}

std::string from_address(int i) { return "127.0.0." + std::to_string(2 + i % 8); }

// Guessing at one name from 24 connections over eight addresses, each hanging up unless the
// verdict is at once (a right password is let in at once, a wrong one waits two seconds): the
// right password, tried in the middle, never gets in; no more wrong passwords are checked
// than the name's limit; another caller signs in meanwhile.
TEST(InternetAttack, GuessingAtOneNameFromManyConnectionsNeverGetsIn) {
  each_recipe(
      // Eight addresses at four nodes each may hold 32 nodes: the board has more.
      {{"VORMICA_FIRST_WAIT", "600"}, {"VORMICA_NODES", "40"}}, 25100, 25139,
      [&](const Scratch& dir, const Listener& l) {
        ASSERT_TRUE(registers(l.port, "127.0.0.1", "John Smith", "the right one")) << l.err();
        ASSERT_TRUE(registers(l.port, "127.0.0.1", "Ann Lee", "ann's own password"));
        std::atomic<int> attempts{0}, got_in{0}, right_tries{0}, right_refused{0};
        std::atomic<bool> stop{false}, send_right{false};
        std::vector<std::thread> attackers;
        for (int i = 0; i < 24; ++i)
          attackers.emplace_back([&, i] {
            for (int n = 0; !stop; ++n) {
              Conn c(from_address(i), l.port);
              if (!c.until(kAskName)) continue;
              c.send("john smith\r");
              bool right = send_right.exchange(false);
              int answer = c.until_any({"\r\nPASSWORD: ", kNameLocked, kAddressLocked});
              if (answer == 0) {
                c.send(right ? "the right one\r"
                             : "guess " + std::to_string(i) + "-" + std::to_string(n) + "\r");
                // A wrong one's verdict waits two seconds; a right one, let in, comes at once
                // (given time here on a loaded machine, so that no way in is missed).
                if (c.until(kColorOffer, right ? 10000 : 300)) ++got_in;
              }
              if (right) {
                ++right_tries;
                if (answer != 0 || c.got.find(kColorOffer) == std::string::npos) ++right_refused;
              }
              ++attempts;
            }
          });
        auto started = Clock::now();
        auto waited = [&](int seconds) {
          return Clock::now() - started > std::chrono::seconds(seconds);
        };
        // In the middle: the right password, and a genuine caller at another name.
        while (attempts < 60 && !waited(120))
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send_right = true;
        EXPECT_EQ(signs_in(l.port, "127.0.0.10", "ann lee", "ann's own password"), "");
        while ((right_tries == 0 || attempts < 120 || !waited(30)) && !waited(180))
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        for (auto& t : attackers) t.join();
        std::printf("%d tries at the name in %.0f s, none let in\n", attempts.load(),
                    std::chrono::duration<double>(Clock::now() - started).count());
        EXPECT_GE(attempts, 120);
        EXPECT_EQ(right_tries, 1);
        EXPECT_EQ(right_refused, 1);
        EXPECT_EQ(got_in, 0);
        const std::string john = dir.read(dir.work + "/vormica.callers.d/names/JOHN SMITH");
        EXPECT_NE(john.find("\nfailures=5\n"), std::string::npos) << john;
        // The record keeps the name attacked and every address it came from.
        const std::string logs =
            dir.read(dir.work + "/vormica.log") + dir.read(dir.work + "/vormica.refused.log");
        for (int i = 0; i < 8; ++i) {
          const std::string line_from = "address=\"" + from_address(i) + "\" tried=\"John Smith\"";
          EXPECT_NE(logs.find(line_from), std::string::npos) << line_from;
        }
      });
}

// 32 connections from one address hold no more nodes than its cap (4); the rest are told so
// and end; a caller from another address still signs in.
TEST(InternetAttack, OneAddressHoldsNoMoreThanItsNodes) {
  each_recipe({}, 25140, 25179, [&](const Scratch& dir, const Listener& l) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 32; ++i) conns.push_back(std::make_unique<Conn>("127.0.0.2", l.port));
    int asked = 0, busy = 0;
    for (auto& c : conns) {
      // Generous bounds: 32 doors start at once on what may be a loaded machine.
      int r = c->until_any({kAskName, kAddressBusy}, 60000);
      if (r == 0) ++asked;
      if (r == 1) {
        ++busy;
        EXPECT_TRUE(c->closed(60000)) << "a refused call was not ended";
      }
      if (r < 0) ADD_FAILURE() << "a call neither asked in nor refused (connected: " << c->ok()
                               << "): " << c->got;
    }
    EXPECT_EQ(asked, 4) << l.err();
    EXPECT_EQ(busy, 28);
    // A door killed with -9 gives its place back: the next call from the address is asked in.
    pid_t held = holder(dir.work + "/.vormica/addr-127.0.0.2-1.lock");
    ASSERT_GT(held, 0);
    ASSERT_EQ(kill(held, SIGKILL), 0);
    EXPECT_TRUE(vormica_e2e::eventually(
        [&] { return holder(dir.work + "/.vormica/addr-127.0.0.2-1.lock") == 0; },
        std::chrono::milliseconds(kWaitMs)));
    Conn next("127.0.0.2", l.port);
    EXPECT_TRUE(next.until(kAskName)) << next.got;
    EXPECT_TRUE(registers(l.port, "127.0.0.3", "Other Caller", "a password of length"));
    auto busy_logged = [&] {
      const std::string log =
          (dir.read(dir.work + "/vormica.log") + dir.read(dir.work + "/vormica.refused.log"));
      size_t n = 0;
      for (size_t at = log.find(" ended=address-busy status=3"); at != std::string::npos;
           at = log.find(" ended=address-busy status=3", at + 1))
        ++n;
      return n;
    };
    EXPECT_TRUE(vormica_e2e::eventually([&] { return busy_logged() == 28; }));
    EXPECT_EQ(busy_logged(), 28u) << (dir.read(dir.work + "/vormica.log") +
                                      dir.read(dir.work + "/vormica.refused.log"));
  });
}

// A connection that sends NUL (which the line input drops) every second is no caller: the
// sign-in's deadline ends it.
TEST(InternetAttack, DroppedBytesDoNotKeepANodeAtTheSignin) {
  each_recipe(
      {{"VORMICA_SIGNIN_SECONDS", "4"}}, 25180, 25219, [&](const Scratch& dir, const Listener& l) {
        Conn c("127.0.0.2", l.port);
        ASSERT_TRUE(c.until(kAskName)) << l.err();
        bool told = false;
        for (int i = 0; i < 60 && !told; ++i) {
          c.send(std::string(1, '\0'));
          told = c.until("The time to sign in is up. Goodbye.", 1000);
        }
        EXPECT_TRUE(told) << c.got;
        EXPECT_TRUE(c.closed());
        EXPECT_TRUE(vormica_e2e::eventually([&] {
          return (dir.read(dir.work + "/vormica.log") + dir.read(dir.work + "/vormica.refused.log"))
                     .find(" ended=sign-in-time-up ") != std::string::npos;
        }));
      });
}

// 32 connections over eight addresses register names as fast as they can: no address gets
// more than its registrations (3), and a genuine caller registers meanwhile.
TEST(InternetAttack, RegisteringAsFastAsPossibleGetsNoMoreThanTheLimit) {
  // Eight addresses at four nodes each may hold 32 nodes: the board has more.
  each_recipe({{"VORMICA_NODES", "40"}}, 25220, 25259, [&](const Scratch& dir, const Listener& l) {
    std::atomic<int> registered{0}, ended{0};
    std::vector<std::thread> bots;
    for (int i = 0; i < 32; ++i)
      bots.emplace_back([&, i] {
        // Each call tries name after name until the door refuses its address; a call turned
        // away (the address's nodes taken by the bots' last calls, still ending) calls again.
        auto give_up = Clock::now() + std::chrono::minutes(3);
        for (int name = 0; Clock::now() < give_up;) {
          Conn c(from_address(i), l.port);
          int first = c.until_any({kAskName, kAddressLocked});
          if (first == 1) {
            ++ended;
            return;
          }
          if (first != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
          }
          bool go_on = true;
          while (go_on) {
            c.send("Bot " + std::to_string(i) + "x" + std::to_string(name++) + "\r");
            int r = c.until_any({"NEW PASSWORD: ", kRegistrationsFull, kAddressLocked});
            if (r == 0) {
              c.send("bot password\rbot password\r");
              if (c.until(kColorOffer)) ++registered;
              go_on = false;
            } else if (r == 1) {
              go_on = c.until(kAskName);
            } else {
              ++ended;
              return;
            }
          }
        }
      });
    EXPECT_TRUE(registers(l.port, "127.0.0.10", "Genuine Caller", "a genuine password"));
    for (auto& t : bots) t.join();
    std::printf("%d names registered by 32 connections over 8 addresses\n", registered.load());
    EXPECT_LE(registered, 8 * 3);
    EXPECT_GE(registered, 1);
    EXPECT_EQ(ended, 32);  // every bot's address came to its wait
    EXPECT_EQ(records(dir, "names").size(), static_cast<size_t>(registered) + 1);
  });
}

TEST(InternetAttack, ALastNameTooLongForItsFilesIsRefusedWithAReason) {
  each_recipe({}, 25260, 25299, [&](const Scratch& dir, const Listener& l) {
    Conn c("127.0.0.2", l.port);
    ASSERT_TRUE(c.until(kAskName)) << l.err();
    c.send("Ann " + std::string(250, 'x') + "\r");
    EXPECT_TRUE(c.until("Try again: that name is too long.\r\n"));
    EXPECT_TRUE(c.until(kAskName));
    EXPECT_TRUE(records(dir, "names").empty());
  });
}

}  // namespace
