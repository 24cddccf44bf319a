// Running the built door as a real process: scratch directories, a pseudo-terminal pair as the
// caller's line, the door as a child process, and file helpers. Every wait is bounded;
// everything started here is killed and reaped when its owner goes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vormica::testing {

// The whole file; nullopt when it cannot be opened.
std::optional<std::string> read_file_if(const std::string& path);
// The whole file; empty when it cannot be opened.
std::string read_file(const std::string& path);
// Replaces the file's contents; throws when it cannot be written.
void write_file(const std::string& path, std::string_view bytes);
// True when anything (a link too) is at the path.
bool exists(const std::string& path);
// The directory the door keeps in its working directory for its monitor socket; it stays,
// empty, between callers, so listings of what a session left leave it out.
inline constexpr char kRuntimeDir[] = ".vormica";

// The call log every run appends to, and the one before it.
inline constexpr char kCallLog[] = "vormica.log";
inline constexpr char kOldCallLog[] = "vormica.log.1";
// The log of the calls refused before anyone was let in, beside the call log.
inline constexpr char kRefusedLog[] = "vormica.refused.log";

// Standard error without the call log's line a headless door writes there as it ends (it
// holds the time of day), so that what else the door said can be compared exactly.
std::string without_call_log(std::string_view err);

// The names in a directory, without ., .., the door's runtime directory and its call logs;
// empty when it cannot be read.
std::set<std::string> entries(const std::string& dir);

// Bytes made visible: control bytes as <n>, so a failed comparison shows what went wrong.
std::string visible(std::string_view bytes);

// A directory of its own under the temporary directory, removed with everything in it (made
// writable first, for tests that take the rights away).
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "vormica-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  void write(std::string_view name, std::string_view bytes) const { write_file(file(name), bytes); }
  void remove(std::string_view name) const;
  std::optional<std::string> read(std::string_view name) const { return read_file_if(file(name)); }
  std::set<std::string> names() const { return entries(path_); }

 private:
  std::string path_;
};

// A pseudo-terminal pair: the slave is the caller's line as the door opens it by path, the
// test holds the master and so plays the caller (and the modem: closing it is a hang-up).
// Everything the door sends is kept in output(); take_through() and take_all() hand it out
// piece by piece, expect() searches it from a given position.
class CallerLine {
 public:
  CallerLine();
  ~CallerLine();
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  const std::string& slave_path() const { return path_; }
  int slave_fd() const { return slave_; }
  termios settings() const;
  void set_settings(const termios& t) const;

  // The caller types: all bytes go out (bounded wait while the pty's buffer is full).
  void send(std::string_view bytes);
  size_t sent() const { return sent_; }

  // Reads what the door wrote, waiting at most `ms` for it; false when the line is gone.
  bool pump(int ms);
  // Reads until `text` appears in the output after position `from`; false on timeout.
  bool expect(std::string_view text, size_t from, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Reads until the door has been quiet for `quiet_ms` (at most `max_ms` in all).
  void settle(int quiet_ms = 30, int max_ms = 1000);
  const std::string& output() const { return out_; }

  // Bytes from the door not yet taken, up to and including the first `marker` among them.
  // Nullopt when the marker did not come within the timeout; what came is then in pending().
  std::optional<std::string> take_through(std::string_view marker,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Everything not yet taken, after `quiet` of silence (bounded by `limit` overall).
  std::string take_all(std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
  std::string pending() const { return out_.substr(taken_); }

  // The caller hangs up.
  void hang_up();
  bool connected() const { return master_ >= 0; }
  // 1 when bytes came, 0 when none came within `ms`, -1 when the line is gone.
  int read_some(int ms);

 private:

  int master_ = -1, slave_ = -1;
  std::string path_;
  std::string out_;
  size_t taken_ = 0, sent_ = 0;
};

// The environment of this process with some variables set (value) or removed (nullopt).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// A child process: argv[0] is the program's path. Standard input is /dev/null; standard output
// and error go to files (read back with out() and err()) unless capture_output is off. Killed
// and reaped on destruction if still running.
class Child {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::string cwd;                // empty: this process's
    std::vector<std::string> env;
    bool capture_output = true;
    bool own_session = false;       // setsid: no controlling terminal (else a process group)
    uid_t run_as = 0;               // when non-zero: the user and group it runs as
    // When set: run first in the child, to set up its descriptors (standard I/O is then its
    // business; nothing is captured).
    std::function<void()> setup;
  };
  explicit Child(const Options& opt);
  Child(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
        bool capture_output = true)
      : Child(options(argv, cwd, env, capture_output)) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status (128 + signal for a killed process) once it has ended, or nullopt when it
  // is still running after `timeout`. With `drain`, the line is read meanwhile so the process
  // never blocks writing to it.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                          CallerLine* drain = nullptr);
  bool running() { return !wait(std::chrono::milliseconds(0)); }
  // Kills it (if still running) and reaps it.
  void kill_now();
  pid_t pid() const { return pid_; }

  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  static Options options(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& env, bool capture_output) {
    Options o;
    o.argv = argv;
    o.cwd = cwd;
    o.env = env;
    o.capture_output = capture_output;
    return o;
  }
  ScratchDir logs_{"vormica-log"};
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace vormica::testing
