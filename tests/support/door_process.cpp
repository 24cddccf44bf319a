#include "support/door_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vormica::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::optional<std::string> read_file_if(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string read_file(const std::string& path) { return read_file_if(path).value_or(""); }

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> r;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") &&
          std::strcmp(e->d_name, kRuntimeDir) && std::strcmp(e->d_name, kCallLog) &&
          std::strcmp(e->d_name, kOldCallLog) && std::strcmp(e->d_name, kRefusedLog))
        r.insert(e->d_name);
    closedir(d);
  }
  return r;
}

std::string without_call_log(std::string_view err) {
  std::string out;
  size_t from = 0;
  while (from < err.size()) {
    size_t end = err.find('\n', from);
    end = end == std::string_view::npos ? err.size() : end + 1;
    std::string_view line = err.substr(from, end - from);
    bool log = line.size() > 20 && line[4] == '-' && line[10] == 'T' &&
               line.find(" ended=") != std::string_view::npos &&
               line.find(" status=") != std::string_view::npos;
    if (!log) out += line;
    from = end;
  }
  return out;
}

std::string visible(std::string_view bytes) {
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

ScratchDir::ScratchDir(std::string_view prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void ScratchDir::remove(std::string_view name) const { std::filesystem::remove(file(name)); }

CallerLine::CallerLine() {
  signal(SIGPIPE, SIG_IGN);
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  // The door must not inherit either end: it opens the slave by path, as a serial device.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  char* name = ttyname(slave_);
  if (!name) throw std::runtime_error("ttyname failed");
  path_ = name;
}

CallerLine::~CallerLine() {
  hang_up();
  if (slave_ >= 0) ::close(slave_);
}

termios CallerLine::settings() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) throw std::runtime_error("tcgetattr failed");
  return t;
}

void CallerLine::set_settings(const termios& t) const {
  if (tcsetattr(slave_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
}

void CallerLine::send(std::string_view bytes) {
  sent_ += bytes.size();
  auto deadline = Clock::now() + milliseconds(5000);
  while (!bytes.empty() && master_ >= 0 && Clock::now() < deadline) {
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

int CallerLine::read_some(int ms) {
  if (master_ < 0) return -1;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return 0;
  char chunk[4096];
  ssize_t n = ::read(master_, chunk, sizeof chunk);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) return -1;  // EIO once no slave is open
  out_.append(chunk, static_cast<size_t>(n));
  return 1;
}

bool CallerLine::pump(int ms) { return read_some(ms) >= 0; }

bool CallerLine::expect(std::string_view text, size_t from, milliseconds timeout) {
  auto end = Clock::now() + timeout;
  while (out_.find(text, from) == std::string::npos) {
    if (Clock::now() > end || !pump(20)) return out_.find(text, from) != std::string::npos;
  }
  return true;
}

void CallerLine::settle(int quiet_ms, int max_ms) {
  auto end = Clock::now() + milliseconds(max_ms);
  size_t last = out_.size();
  auto quiet_since = Clock::now();
  while (Clock::now() < end && master_ >= 0) {
    if (!pump(5)) return;
    if (out_.size() != last) {
      last = out_.size();
      quiet_since = Clock::now();
    } else if (Clock::now() - quiet_since > milliseconds(quiet_ms)) {
      return;
    }
  }
}

std::optional<std::string> CallerLine::take_through(std::string_view marker, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t at = out_.find(marker, taken_);
    if (at != std::string::npos) {
      std::string got = out_.substr(taken_, at + marker.size() - taken_);
      taken_ = at + marker.size();
      return got;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || read_some(static_cast<int>(left)) <= 0) return std::nullopt;
  }
}

std::string CallerLine::take_all(milliseconds quiet, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline && read_some(static_cast<int>(quiet.count())) > 0) {
  }
  std::string got = pending();
  taken_ = out_.size();
  return got;
}

void CallerLine::hang_up() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

std::vector<std::string> environment_with(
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

Child::Child(const Options& opt) {
  if (opt.capture_output && !opt.setup) {
    out_path_ = logs_.file("stdout");
    err_path_ = logs_.file("stderr");
  }
  std::vector<char*> av, ev;
  for (const auto& a : opt.argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : opt.env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (opt.setup) {
      opt.setup();
    } else {
      int in = ::open("/dev/null", O_RDONLY);
      if (in >= 0) dup2(in, 0);
    }
    if (!out_path_.empty()) {
      int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) dup2(out, 1);
      if (err >= 0) dup2(err, 2);
    }
    if (opt.own_session) setsid();
    else setpgid(0, 0);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
    if (opt.run_as && (setgid(opt.run_as) != 0 || setuid(opt.run_as) != 0)) _exit(121);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
}

Child::~Child() { kill_now(); }

void Child::kill_now() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
  }
}

std::optional<int> Child::wait(milliseconds timeout, CallerLine* drain) {
  auto deadline = Clock::now() + timeout;
  while (!status_) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (Clock::now() >= deadline) break;
    if (drain && drain->connected()) drain->pump(2);
    else std::this_thread::sleep_for(milliseconds(drain ? 2 : 5));
  }
  // What the process wrote just before it ended is still to be read.
  if (status_ && drain)
    while (drain->connected() && drain->read_some(0) > 0) {
    }
  return status_;
}

}  // namespace vormica::testing
