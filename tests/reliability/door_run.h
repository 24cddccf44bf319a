// Runs the built door as a real process, in a fresh working directory, with a pseudo-terminal
// pair standing in for the caller's modem line (COM1). The test drives the master side.
#pragma once

#include "support/door_binary.h"
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vormica::reliability {

using Clock = std::chrono::steady_clock;

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> r;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) r.insert(e->d_name);
    closedir(d);
  }
  return r;
}

// A temporary directory holding the door's working directory "work"; removed at the end.
struct TempRoot {
  std::string root, work;
  TempRoot() {
    char tmpl[] = "/tmp/vormica-rel-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    root = tmpl;
    work = root + "/work";
    mkdir(work.c_str(), 0755);
  }
  ~TempRoot() {
    std::string cmd = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  std::string at(const std::string& name) const { return work + "/" + name; }
};

// The lines of a profile file split at CR LF; `whole` is false when bytes follow the last one.
struct ProfileLines {
  std::vector<std::string> lines;
  bool whole = true;
};

inline ProfileLines split_lines(const std::string& bytes) {
  ProfileLines p;
  size_t at = 0;
  for (;;) {
    size_t e = bytes.find("\r\n", at);
    if (e == std::string::npos) break;
    p.lines.push_back(bytes.substr(at, e - at));
    at = e + 2;
  }
  p.whole = at == bytes.size();
  return p;
}

// Empty when `bytes` is nothing but whole profile blocks (16 lines, the first naming the
// caller, the last a blank); otherwise what is wrong.
inline std::string check_blocks(const std::string& bytes) {
  ProfileLines p = split_lines(bytes);
  if (!p.whole) return "bytes after the last line end";
  if (p.lines.size() % 16 != 0) return std::to_string(p.lines.size()) + " lines, not whole blocks";
  for (size_t i = 0; i < p.lines.size(); i += 16) {
    if (p.lines[i].rfind("Data Profile for ", 0) != 0) return "block " + std::to_string(i / 16) + " starts wrong";
    if (p.lines[i + 15] != " ") return "block " + std::to_string(i / 16) + " ends wrong";
  }
  return "";
}

// A profile block as the door stores it, for a caller of the given names.
inline std::string sample_block(const std::string& first, const std::string& last) {
  const char* body[] = {
      "\r",
      "Sex = Female with an Age group of 25 to 34 years",
      "I am Not Dominant and these are my interests ...",
      "\r",
      "Bondage        : I enjoy it          Spanking       : I don't enjoy it",
      "Whipping       : I enjoy it          Tattoo's       : I enjoy it",
      "Cross Dressing : I enjoy it          Leather        : I enjoy it",
      "Latex          : I enjoy it          Piercing       : I enjoy it",
      "Maid Service   : I enjoy it          Boots          : I enjoy it",
      "\r",
      "I will answer mail.",
      "I'm interested in people with Any kind of interests.",
      "I'm Single",
      "Sexual Preference : Heterosexual",
      " ",
  };
  std::string b = "Data Profile for " + first + " " + last + "\r\n";
  for (const char* l : body) b += std::string(l) + "\r\n";
  return b;
}

// The caller's side of one door run.
class DoorRun {
 public:
  struct Options {
    std::string first = "JOHN", last = "SMITH";
    int graphics = 0;               // 0: plain text, so the color offer is made
    uid_t run_as = 0;               // when non-zero (and we are root): the door's user
    std::string args;               // the command line
  };

  // Writes DOOR.DEF and DORINFO1.DEF into `work` and starts the door there.
  DoorRun(const TempRoot& dir, Options opt) : dir_(dir) {
    write_file(dir.at("DOOR.DEF"), "Jane\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nTest Board\r\n0\r\n0\r\n");
    write_file(dir.at("DORINFO1.DEF"), "Test Board\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n" +
                                           opt.first + "\r\n" + opt.last + "\r\nSomewhere\r\n" +
                                           std::to_string(opt.graphics) + "\r\n30\r\n60\r\n");
    start(opt);
  }
  // Starts the door in `dir` on files already there.
  struct NoFiles {};
  DoorRun(const TempRoot& dir, Options opt, NoFiles) : dir_(dir) { start(opt); }

  ~DoorRun() {
    close_master();
    if (slave_ >= 0) ::close(slave_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }
  size_t sent() const { return sent_; }
  const termios& line_settings_before() const { return before_; }
  int slave_fd() const { return slave_; }

  // Reads what the door wrote, for at most `ms`; false when the line is gone.
  bool pump(int ms) {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  // Reads until `text` appears in the output after position `from`; false on timeout.
  bool expect(const std::string& text, size_t from, int timeout_ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_.find(text, from) == std::string::npos) {
      if (Clock::now() > end || !pump(20)) return out_.find(text, from) != std::string::npos;
    }
    return true;
  }

  // Reads until the door has been quiet for `quiet_ms` (at most `max_ms` in all).
  void settle(int quiet_ms = 30, int max_ms = 1000) {
    auto end = Clock::now() + std::chrono::milliseconds(max_ms);
    size_t last = out_.size();
    auto quiet_since = Clock::now();
    while (Clock::now() < end && master_ >= 0) {
      if (!pump(5)) return;
      if (out_.size() != last) {
        last = out_.size();
        quiet_since = Clock::now();
      } else if (Clock::now() - quiet_since > std::chrono::milliseconds(quiet_ms)) {
        return;
      }
    }
  }

  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write to the door's line failed");
      done += static_cast<size_t>(n);
    }
    sent_ += bytes.size();
  }

  // The caller hangs up: the modem line's other end goes away.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Waits for the door to end, at most `ms`; the exit status, or -1 on timeout (the door is
  // then killed), or 128 + the signal that ended it.
  int wait_exit(int ms, double* seconds = nullptr) {
    auto start = Clock::now();
    auto end = start + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      if (master_ >= 0) pump(2);  // keep the line drained so the door never blocks writing
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    exited_ = true;
    if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // What the door wrote just before it ended is still to be read.
    for (pollfd p{master_, POLLIN, 0}; master_ >= 0 && poll(&p, 1, 0) > 0;) {
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }

  std::string stderr_text() const { return read_file(log_); }

 private:
  void start(const Options& opt) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave_, &before_);
    std::string slave_path = ttyname(slave_);
    if (opt.run_as) {
      if (chmod(slave_path.c_str(), 0666) != 0) throw std::runtime_error("chmod pty");
    }
    log_ = dir_.root + "/door-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      setsid();  // no controlling terminal: the door's line is only ever COM1
      int null_fd = ::open("/dev/null", O_RDONLY);
      int log_fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_fd, 0);
      dup2(log_fd, 1);
      dup2(log_fd, 2);
      if (chdir(dir_.work.c_str()) != 0) _exit(120);
      if (opt.run_as) {
        if (setgid(opt.run_as) != 0 || setuid(opt.run_as) != 0) _exit(121);
      }
      setenv("VORMICA_COM1", slave_path.c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:exitcode=99", 1);
      setenv("UBSAN_OPTIONS", "halt_on_error=1:exitcode=98", 1);
      std::vector<std::string> words;
      std::istringstream in(opt.args);
      for (std::string w; in >> w;) words.push_back(w);
      std::vector<char*> argv{const_cast<char*>(vormica::testing::door_binary())};
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(vormica::testing::door_binary(), argv.data());
      _exit(127);
    }
  }

  const TempRoot& dir_;
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string out_, log_;
  size_t sent_ = 0;
  termios before_{};
};

// True when the line's settings are as they were before the door (HUPCL aside: the door
// clears it so the caller stays connected when the line closes).
inline bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         (a.c_cflag & ~HUPCL) == (b.c_cflag & ~HUPCL) && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// One step of a caller's session: wait for `prompt`, then type `reply`.
struct Step {
  std::string prompt, reply;
};

inline std::vector<Step> questionnaire_steps() {
  return {{"What is Your Sex", "F\r"},      {"What is Your Age Group", "2\r"},
          {"Are you Dominant", "N\r"},      {"Bondage   :", "Y\r"},
          {"Spanking :", "N\r"},            {"Whipping  :", "Y\r"},
          {"Tattoo's :", "Y\r"},            {"Maid Service :", "Y\r"},
          {"answer your mail", "Y\r"},      {"Select a Number :", "2\r"},
          {"Bi-Sexual     Q)uit", "1\r"},   {"Select a Number :", "2\r"},
          {"CrossDress:", "Y\r"},           {"Leather  :", "Y\r"},
          {"Latex    :", "Y\r"},            {"Piercing :", "Y\r"},
          {"Boots    :", "Y\r"},            {"PRESS <ENTER> TO CONTINUE", "\r"}};
}

// The full session: color offer Y, A with all seventeen answers, B listing JONES (two blocks,
// one more-prompt), C and Y, A again, D.
inline std::vector<Step> full_session() {
  std::vector<Step> s = {{"Use COLOR (Y/N)?", "Y\r"},
                         {"PRESS <ENTER> TO CONTINUE", "\r"},
                         {"Select a Letter:", "A\r"}};
  for (auto& q : questionnaire_steps()) s.push_back(q);
  s.push_back({"Select a Letter:", "B\r"});
  s.push_back({"Enter the Last Name of a Caller", "JONES\r"});
  s.push_back({"[ENTER] to continue, [E] to end", "\r"});
  s.push_back({"PRESS <ENTER> TO CONTINUE", "\r"});
  s.push_back({"Select a Letter:", "C\r"});
  s.push_back({"Delete your profile? (Y/N)", "Y\r"});
  s.push_back({"Your Data has been Deleted", ""});
  s.push_back({"Select a Letter:", "A\r"});
  for (auto& q : questionnaire_steps()) s.push_back(q);
  s.push_back({"Select a Letter:", "D\r"});
  return s;
}

inline size_t total_bytes(const std::vector<Step>& steps) {
  size_t n = 0;
  for (auto& s : steps) n += s.reply.size();
  return n;
}

// Plays `steps` until `limit` caller bytes have gone (all of them when limit is npos). Empty
// on success, else the prompt that never came.
inline std::string play(DoorRun& run, const std::vector<Step>& steps, size_t limit = std::string::npos) {
  size_t from = 0;
  for (const Step& st : steps) {
    if (run.sent() >= limit) return "";
    if (!run.expect(st.prompt, from)) return st.prompt;
    from = run.output().find(st.prompt, from) + st.prompt.size();
    std::string reply = st.reply.substr(0, std::min(st.reply.size(), limit - run.sent()));
    run.send(reply);
  }
  return "";
}

}  // namespace vormica::reliability
