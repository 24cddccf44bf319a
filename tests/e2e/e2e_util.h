// Helpers of the end-to-end tests only: short-lived helper commands (tmux), processor time of
// a process, polling, and the working-directory files as a board writes them. The door
// process, its line and scratch directories are in support/door_process.h.
#pragma once

#include <gtest/gtest.h>

#include "support/door_binary.h"
#include "support/door_process.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vormica_e2e {

using namespace vormica::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs a short command to its end and returns its standard output (nullopt when it failed
// or did not end within the timeout). Its standard error is dropped.
inline std::optional<std::string> run_command(const std::vector<std::string>& argv,
                                              milliseconds timeout = milliseconds(10000)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    int null_out = ::open("/dev/null", O_WRONLY);
    if (null_out >= 0) dup2(null_out, 2);
    execvp(av[0], av.data());
    _exit(127);
  }
  ::close(fds[1]);
  std::string out;
  auto deadline = Clock::now() + timeout;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  if (timed_out || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
  return out;
}

// The processor time a process has used so far, in seconds (user and system); -1 when it
// cannot be read.
inline double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processor time a process uses over one second of waiting.
inline double cpu_over_a_second(pid_t pid) {
  double before = cpu_seconds(pid);
  std::this_thread::sleep_for(milliseconds(1000));
  return cpu_seconds(pid) - before;
}

// Polls `probe` until it returns true, up to `timeout`. Returns the last result.
template <typename F>
bool eventually(F probe, milliseconds timeout = milliseconds(3000)) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (probe()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// The door's working-directory files as a board writes them.
struct Board {
  // DOOR.DEF: sysop Jim Sysop, the drop file, the port, the board, 5 idle minutes, `minutes`.
  static std::string door_def(std::string_view drop = "DORINFO1.DEF", std::string_view port = "COM1",
                              std::string_view minutes = "60") {
    return "Jim\r\nSysop\r\n" + std::string(drop) + "\r\n" + std::string(port) +
           "\r\nThe Board\r\n5\r\n" + std::string(minutes) + "\r\n";
  }
  // DORINFO1.DEF for JOHN SMITH on COM1 at `speed`, with `graphics` on line 10.
  static std::string dorinfo(std::string_view graphics = "2", std::string_view speed = "2400 BAUD,N,8,1") {
    return "THE BOARD\r\nJIM\r\nSYSOP\r\nCOM1\r\n" + std::string(speed) +
           "\r\n0\r\nJOHN\r\nSMITH\r\nSOMEWHERE\r\n" + std::string(graphics) + "\r\n1\r\n60\r\n";
  }
};

// A private tmux server for one test: its own name, no status line, no pane left after its
// program ends; killed, and its socket removed, when the test ends.
class TmuxServer {
 public:
  explicit TmuxServer(const std::string& prefix) {
    static int count = 0;
    name_ = prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    conf_.write("tmux.conf", "set -g status off\nset -g remain-on-exit off\n");
  }
  ~TmuxServer() {
    run({"kill-server"});
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  std::optional<std::string> run(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", name_, "-f", conf_.file("tmux.conf")});
    return run_command(args);
  }
  // A session `name` of 80 columns by `height` rows (25 unless said) running `cmd` in sh; false
  // unless it started at that size.
  bool start(const std::string& name, const std::string& cmd, int height = 25) {
    const std::string h = std::to_string(height);
    if (!run({"new-session", "-d", "-s", name, "-x", "80", "-y", h, cmd})) return false;
    if (socket_path_.empty())
      if (auto sock = run({"display-message", "-p", "#{socket_path}"}); sock && sock->size() > 1)
        socket_path_ = sock->substr(0, sock->size() - 1);
    auto size = run({"display-message", "-p", "-t", name, "#{pane_width}x#{pane_height}"});
    return size && *size == "80x" + h + "\n";
  }
  bool keys(const std::string& target, std::vector<std::string> ks) {
    ks.insert(ks.begin(), {"send-keys", "-t", target});
    return run(ks).has_value();
  }
  // The pane's 25 rows as text; with `trim`, without their trailing blanks.
  std::vector<std::string> rows(const std::string& target, bool trim = false) {
    auto out = run({"capture-pane", "-p", "-t", target});
    std::vector<std::string> r;
    if (out) {
      std::istringstream s(*out);
      for (std::string l; std::getline(s, l);) {
        while (trim && !l.empty() && l.back() == ' ') l.pop_back();
        r.push_back(l);
      }
    }
    r.resize(25);
    return r;
  }
  // The rows numbered, for a failure's message.
  std::string screen(const std::string& target, const std::string& whose) {
    std::string s = "--- " + whose + ":\n";
    int n = 0;
    for (const auto& r : rows(target)) {
      ++n;
      s += (n < 10 ? " " : "") + std::to_string(n) + "|" + r + "\n";
    }
    return s;
  }

 private:
  ScratchDir conf_;
  std::string name_, socket_path_;
};

// The caller's bytes through `marker`, or a test failure showing what came instead.
inline std::string caller_through(CallerLine& line, std::string_view marker) {
  auto got = line.take_through(marker);
  if (!got) {
    ADD_FAILURE() << "the caller never received " << visible(marker) << "\n--- received instead:\n"
                  << visible(line.pending());
    return line.pending();
  }
  return *got;
}

}  // namespace vormica_e2e
