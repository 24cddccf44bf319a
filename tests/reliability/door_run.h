// Runs the built door as a real process, in a fresh working directory, with a pseudo-terminal
// pair standing in for the caller's modem line (COM1). The test drives the master side.
#pragma once

#include "support/door_binary.h"
#include "support/door_process.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vormica::reliability {

using Clock = std::chrono::steady_clock;
using vormica::testing::entries;
using vormica::testing::exists;
using vormica::testing::read_file;
using vormica::testing::write_file;

// A temporary directory holding the door's working directory "work"; removed at the end.
struct TempRoot {
  vormica::testing::ScratchDir scratch{"vormica-rel"};
  std::string root = scratch.path(), work = root + "/work";
  TempRoot() { mkdir(work.c_str(), 0755); }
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
  DoorRun(const TempRoot& dir, Options opt) {
    write_file(dir.at("DOOR.DEF"), "Jane\r\nSysop\r\nDORINFO1.DEF\r\nCOM1\r\nTest Board\r\n0\r\n0\r\n");
    write_file(dir.at("DORINFO1.DEF"), "Test Board\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n" +
                                           opt.first + "\r\n" + opt.last + "\r\nSomewhere\r\n" +
                                           std::to_string(opt.graphics) + "\r\n30\r\n60\r\n");
    start(dir, opt);
  }
  // Starts the door in `dir` on files already there.
  struct NoFiles {};
  DoorRun(const TempRoot& dir, Options opt, NoFiles) { start(dir, opt); }

  pid_t pid() const { return door_->pid(); }
  const std::string& output() const { return line_.output(); }
  size_t sent() const { return line_.sent(); }
  const termios& line_settings_before() const { return before_; }
  int slave_fd() const { return line_.slave_fd(); }

  bool pump(int ms) { return line_.pump(ms); }
  bool expect(const std::string& text, size_t from, int timeout_ms = 5000) {
    return line_.expect(text, from, std::chrono::milliseconds(timeout_ms));
  }
  void settle(int quiet_ms = 30, int max_ms = 1000) { line_.settle(quiet_ms, max_ms); }
  void send(const std::string& bytes) { line_.send(bytes); }
  // The caller hangs up: the modem line's other end goes away.
  void close_master() { line_.hang_up(); }

  // Waits for the door to end, at most `ms`, keeping the line drained; the exit status, or -1
  // on timeout (the door is then killed), or 128 + the signal that ended it.
  int wait_exit(int ms, double* seconds = nullptr) {
    auto start = Clock::now();
    auto status = door_->wait(std::chrono::milliseconds(ms), &line_);
    if (!status) {
      door_->kill_now();
      return -1;
    }
    if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return *status;
  }

  std::string stderr_text() const { return door_->out() + door_->err(); }

 private:
  void start(const TempRoot& dir, const Options& opt) {
    before_ = line_.settings();
    if (opt.run_as && chmod(line_.slave_path().c_str(), 0666) != 0) throw std::runtime_error("chmod pty");
    vormica::testing::Child::Options c;
    c.argv = {vormica::testing::door_binary()};
    std::istringstream in(opt.args);
    for (std::string w; in >> w;) c.argv.push_back(w);
    c.cwd = dir.work;
    c.env = vormica::testing::environment_with({{"VORMICA_COM1", line_.slave_path()},
                                                {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:exitcode=99"},
                                                {"UBSAN_OPTIONS", "halt_on_error=1:exitcode=98"}});
    c.own_session = true;  // no controlling terminal: the door's line is only ever COM1
    c.run_as = opt.run_as;
    door_ = std::make_unique<vormica::testing::Child>(c);
  }

  vormica::testing::CallerLine line_;
  std::unique_ptr<vormica::testing::Child> door_;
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
