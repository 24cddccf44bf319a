// The built door as boards start it, for the end-to-end tests of nodes, board lines and the
// console: a scratch directory, the door as a child process with its descriptors set up by the
// test, and the other end of a line read until a text comes. Every wait is bounded; a door left
// running is killed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include "support/door_binary.h"
#include "support/door_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vormica_nodes {

using Clock = std::chrono::steady_clock;
inline constexpr int kWaitMs = 15000;
// Seventeen answers, typed ahead; the semicolons split them.
inline const std::string kAnswers = "M;2;Y;Y;N;S;Y;N;Y;3;1;2;S;S;N;Y;N\r";

inline constexpr uid_t kNobody = 65534;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The door's command (`who`, `monitor`, a bad option) to its end, as `as` (0: this user).
inline Outcome door_command(const std::vector<std::string>& args, const std::string& cwd = "/",
                            uid_t as = 0, const std::vector<std::string>& env = {}) {
  vormica::testing::Child::Options o;
  o.argv = {vormica::testing::door_binary()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = cwd;
  o.env = env;
  o.run_as = as;
  vormica::testing::Child c(o);
  Outcome r;
  r.status = c.wait(std::chrono::milliseconds(20000)).value_or(-1);
  r.out = c.out();
  r.err = c.err();
  return r;
}

// Polls `who --json` until every one of `want` is in it; the last answer.
inline std::string who_until(const std::string& dir, const std::vector<std::string>& want) {
  std::string last;
  for (int i = 0; i < 150; ++i) {
    last = door_command({"who", "-C", dir, "--json"}).out;
    if (std::all_of(want.begin(), want.end(),
                    [&](const std::string& w) { return last.find(w) != std::string::npos; }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}
inline std::string who_until(const std::string& dir, const std::string& want) {
  return who_until(dir, std::vector<std::string>{want});
}

// The start of a running node's entry in `who --json`.
inline std::string running(int node) {
  return "{\"node\": " + std::to_string(node) + ", \"state\": \"running\"";
}

// A loopback TCP port from `first` to `last` that nothing listens on now; 0 when none.
inline int free_port(int first, int last) {
  // Tests run side by side (the same test against two builds at once): each process starts
  // its search at a place of its own in the range, so two rarely pick the same port between
  // looking and binding.
  static int calls = 0;
  const int span = last - first + 1;
  const int start = static_cast<int>(
      (static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(calls++) * 104729u) %
      static_cast<unsigned>(span));
  for (int i = 0; i < span; ++i) {
    int p = first + (start + i) % span;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return p;
  }
  return 0;
}

// A connection to the loopback `port`, tried for about 5 s while its listener starts; -1 when
// none was made.
inline int call_port(int port) {
  for (int i = 0; i < 100; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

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
    for (const auto& e : std::filesystem::directory_iterator(work))
      if (e.path().filename() != vormica::testing::kRuntimeDir &&
          e.path().filename() != vormica::testing::kCallLog)
        r.push_back(e.path().filename());
    std::sort(r.begin(), r.end());
    return r;
  }
  std::string root, work;
};

// The door as a child process in `dir` with `args`; `fds` sets up its descriptors in the child.
// Killed if a test leaves it running.
class Door {
 public:
  // `env`: variables to set (a value) or remove (nullopt) besides TERM.
  Door(const std::string& dir, const std::vector<std::string>& args,
       const std::function<void()>& fds, const char* term = "xterm",
       const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) {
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
      for (const auto& [name, value] : env) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
      }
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
  // Reads on until the other end closes the line: true when it did within `ms`.
  bool closed(int ms = kWaitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return true;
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

}  // namespace vormica_nodes
