// Helpers for the end-to-end tests that run the built door as a board would: a scratch
// working directory, a pseudo-terminal standing in for the caller's serial line, the door as a
// child process, and short-lived helper commands (tmux). Every wait is bounded; everything
// started here is killed and reaped when its owner goes.
#pragma once

#include "support/door_binary.h"
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vormica_e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline std::string door_binary() { return vormica::testing::door_binary(); }

// Bytes made visible: control bytes as <n>, so a failed comparison shows what went wrong.
inline std::string visible(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 27) out += "<ESC>";
    else if (c == 13) out += "<CR>";
    else if (c == 10) out += "<LF>\n";
    else if (c < 32 || c > 126) out += "<" + std::to_string(c) + ">";
    else out += static_cast<char>(c);
  }
  return out;
}

// A directory of its own under the temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vormica-e2e-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + file(name));
  }
  void remove(std::string_view name) const { std::filesystem::remove(file(name)); }
  std::optional<std::string> read(std::string_view name) const {
    std::ifstream f(file(name), std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      out.insert(e.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

// A pseudo-terminal pair: the slave is the caller's line as the door opens it by path, the
// test holds the master and so plays the caller (and the modem: closing it is a hang-up).
class CallerLine {
 public:
  CallerLine() {
    signal(SIGPIPE, SIG_IGN);
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    // The door must not inherit either end: it opens the slave by path, as a serial device.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char* name = ttyname(slave_);
    if (!name) throw std::runtime_error("ttyname failed");
    path_ = name;
  }
  ~CallerLine() {
    hang_up();
    if (slave_ >= 0) ::close(slave_);
  }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  const std::string& slave_path() const { return path_; }
  int slave_fd() const { return slave_; }

  termios settings() const {
    termios t{};
    if (tcgetattr(slave_, &t) != 0) throw std::runtime_error("tcgetattr failed");
    return t;
  }
  void set_settings(const termios& t) const {
    if (tcsetattr(slave_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
  }

  // The caller types: all bytes go out (bounded wait while the pty's buffer is full).
  void send(std::string_view bytes) {
    auto deadline = Clock::now() + milliseconds(5000);
    while (!bytes.empty() && Clock::now() < deadline) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 50);
      } else {
        break;
      }
    }
    if (!bytes.empty()) throw std::runtime_error("the caller's bytes did not go out");
  }

  // Bytes from the door, up to and including the first `marker` (searched in what has not yet
  // been taken). Returns nullopt when the marker did not come within the timeout; what came is
  // then in pending().
  std::optional<std::string> take_through(std::string_view marker, milliseconds timeout = milliseconds(5000)) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      size_t at = buf_.find(marker);
      if (at != std::string::npos) {
        std::string out = buf_.substr(0, at + marker.size());
        buf_.erase(0, at + marker.size());
        return out;
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !fill(static_cast<int>(left))) return std::nullopt;
    }
  }

  // Everything that arrives within `quiet` of silence (bounded by `limit` overall).
  std::string take_all(milliseconds quiet = milliseconds(300), milliseconds limit = milliseconds(3000)) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && fill(static_cast<int>(quiet.count()))) {
    }
    std::string out;
    out.swap(buf_);
    return out;
  }

  const std::string& pending() const { return buf_; }

  // The caller hangs up.
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  // Reads what is there, waiting up to timeout_ms for the first byte. False on timeout or EOF.
  bool fill(int timeout_ms) {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) return false;  // EIO once no slave is open
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1, slave_ = -1;
  std::string path_;
  std::string buf_;
};

// The environment of this process with some variables set (value) or removed (nullopt).
inline std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    std::string key(kv.substr(0, kv.find('=')));
    bool changed = false;
    for (const auto& c : changes) changed = changed || c.first == key;
    if (!changed) env.emplace_back(kv);
  }
  for (const auto& c : changes)
    if (c.second) env.push_back(c.first + "=" + *c.second);
  return env;
}

// A child process: argv[0] is the program's path. Standard input is /dev/null; standard output
// and error go to files (read back with out() and err()) unless inherit_output. Killed and
// reaped on destruction if still running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd,
        const std::vector<std::string>& env, bool capture_output = true) {
    if (capture_output) {
      out_path_ = logs_.file("stdout");
      err_path_ = logs_.file("stderr");
    }
    std::vector<char*> av, ev;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      if (in >= 0) dup2(in, 0);
      if (capture_output) {
        int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
      }
      setpgid(0, 0);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      execve(av[0], av.data(), ev.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status (128 + signal for a killed process) once it has ended, or nullopt when it
  // is still running after `timeout`.
  std::optional<int> wait(milliseconds timeout = milliseconds(5000)) {
    auto deadline = Clock::now() + timeout;
    while (!status_) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return status_;
  }
  bool running() { return !wait(milliseconds(0)); }
  pid_t pid() const { return pid_; }

  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  static std::string read_file(const std::string& p) {
    if (p.empty()) return {};
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  ScratchDir logs_;
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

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

}  // namespace vormica_e2e
