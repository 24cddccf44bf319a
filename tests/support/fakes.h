// In-memory fakes of every platform service, so whole sessions run inside a test with
// scripted caller bytes, scripted keys and a settable clock.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "platform/platform.h"
#include "record/record.h"

namespace vormica::testing {

// What happens next, in order: caller bytes, a local key, time passing, a hang-up, a terminate
// signal, a step of the time of day alone.
// A step becomes available only when the steps before it are used up.
struct Script {
  struct Step {
    enum Kind { kLine, kKey, kAdvance, kHangup, kTerminate, kStepWall } kind;
    std::string bytes;
    Key key;
    int seconds = 0;
  };
  std::deque<Step> steps;

  Script& line(std::string bytes) { return push({Step::kLine, std::move(bytes), {}, 0}); }
  Script& key(Key k) { return push({Step::kKey, "", k, 0}); }
  Script& keys(const std::string& bytes) {
    for (unsigned char c : bytes) key(Key::byte(c));
    return *this;
  }
  Script& advance(int seconds) { return push({Step::kAdvance, "", {}, seconds}); }
  Script& hangup() { return push({Step::kHangup, "", {}, 0}); }
  Script& terminate() { return push({Step::kTerminate, "", {}, 0}); }
  Script& step_wall(int seconds) { return push({Step::kStepWall, "", {}, seconds}); }

 private:
  Script& push(Step s) {
    steps.push_back(std::move(s));
    return *this;
  }
};

// advance() lets time pass (the time of day and the monotonic clock alike); set() and
// step_wall() change only the time of day, as a clock step or a change of summer time does.
class FakeClock : public Clock {
 public:
  TimeOfDay t{10, 0, 0, 1992, 3, 14};
  double mono = 5000;
  TimeOfDay now() override { return t; }
  double monotonic_seconds() override { return mono; }
  // 2027-01-15 10:00:00 UTC, moving with the monotonic clock.
  double utc_seconds() override { return 1800000000.0 + (mono - 5000); }
  void set(int h, int m, int s) { t.hour = h, t.minute = m, t.second = s; }
  void advance(int seconds);
  void step_wall(int seconds);
  // Moves on by milliseconds; whole seconds reach the time of day.
  void advance_ms(long ms);
  long elapsed_ms = 0;  // all the time moved on so far
 private:
  long millis_ = 0;  // the part of a second not yet in `t`
};

class FakeFiles : public FileSystem {
 public:
  // Stored files by the name they were created with (a path for files outside the directory).
  std::map<std::string, std::string> files;
  std::set<std::string> directories;  // names that are directories (upper case)
  long space_left = -1;               // bytes the disk can still take; -1 unlimited
  int fail_next_append = 0;           // errno to fail the next append with
  bool read_only = false;

  void put(const std::string& name, const std::string& bytes) { files[name] = bytes; }
  // The content of the file matched without regard to case, or nullptr.
  const std::string* find(const std::string& name) const;
  std::unique_ptr<InFile> open_read(std::string_view path) override;
  void append(std::string_view name, std::string_view bytes) override;
  // Kept apart from `files` (the call log), by name; read_only and refuse_bounded refuse it.
  std::map<std::string, std::string> bounded;
  bool refuse_bounded = false;
  // Exact names in `bounded` (refused where refuse_bounded says); the others in `files`.
  void append_rotating(std::string_view name, std::string_view bytes, uint64_t limit, int kept,
                       bool exact) override;
  void remove(std::string_view name) override;
  uint64_t file_size(std::string_view name) override;
  bool rewrite(std::string_view name, const Rewrite& filter) override;
  bool rewrite_private(std::string_view name, const Rewrite& filter) override;
  int rewrites = 0;  // rewrites that replaced or removed a file

 private:
  std::string* lookup(std::string_view name);
};

class FakeLine : public Line {
 public:
  explicit FakeLine(Script& s) : script_(s) {}
  std::string sent;  // every byte the door wrote
  int writes = 0;    // write calls
  bool carrier_on = true;
  size_t chunk = 1;  // bytes handed over per read
  // Bytes the line takes per write (0: a caller who has stopped reading).
  size_t takes = std::string::npos;
  int wait_fd() const override { return -1; }
  int write_fd() const override { return -1; }
  size_t read_some(char* buf, size_t n) override;
  size_t write_some(std::string_view bytes) override;
  bool carrier() override;
  void set_dtr(bool) override {}
  // The caller's window as the line reports it, and the count of its reports.
  Window win{};
  unsigned reports = 0;
  Window window() override { return win; }
  unsigned window_reports() const override { return reports; }

 private:
  Script& script_;
};

class FakeLineOpener : public LineOpener {
 public:
  explicit FakeLineOpener(Script& s) : script_(s) {}
  FakeLine* opened = nullptr;  // the line the door holds (valid while it lives)
  std::string last_port;
  LineSettings last_settings;
  int fail_with = 0;     // a failure code to refuse every open with
  std::string sent_log;  // bytes of a line that has been closed
  std::unique_ptr<Line> open(std::string_view com_port, const LineSettings& st) override;
  // Board lines: open_descriptor takes the descriptors in `open_fds` (those in `socket_fds`
  // are sockets); last_port becomes "fd:N" or "stdio", and last_telnet whether the line
  // speaks telnet.
  std::set<int> open_fds, socket_fds;
  bool last_telnet = false;
  std::unique_ptr<Line> open_descriptor(int fd, DescriptorTelnet telnet) override;
  std::unique_ptr<Line> open_stdio(bool telnet) override;
  // The ports' modems: carrier is the open line's, else port_carrier_on; the ports DTR was
  // raised on, in order.
  bool port_carrier_on = false;
  std::vector<std::string> dtr_raised;
  bool port_carrier(std::string_view) override {
    return opened ? opened->carrier() : port_carrier_on;
  }
  void raise_dtr(std::string_view com_port) override { dtr_raised.emplace_back(com_port); }

 private:
  Script& script_;
};

class FakeKeyboard : public Keyboard {
 public:
  explicit FakeKeyboard(Script& s) : script_(s) {}
  bool present = true;
  int wait_fd() const override { return present ? 0 : -1; }
  Key read_key() override;

 private:
  Script& script_;
};

class FakeDisplay : public Display {
 public:
  bool is_headless = false;
  std::vector<std::string> messages;
  int draws = 0;
  void draw(const ScreenModel&) override { ++draws; }
  bool headless() const override { return is_headless; }
  void startup_message(std::string_view text) override { messages.emplace_back(text); }
};

// A drop file's graphics mode as the door keeps it: 2 is ANSI color, any other plain text.
inline ColorMode color_mode(float graphics) {
  return graphics == 2 ? ColorMode::kAnsi : ColorMode::kPlain;
}

// The code of the Failure `fn` throws, or 0 when it throws none.
template <typename F>
int failure_code_of(F&& fn) {
  try {
    fn();
  } catch (const Failure& f) {
    return f.code;
  }
  return 0;
}

// Thrown when a test's door waits without end.
struct Hung : std::runtime_error {
  Hung() : std::runtime_error("the door waited without end") {}
};

class FakeWaiter : public Waiter {
 public:
  FakeWaiter(Script& s, FakeClock& c, FakeLineOpener& l, volatile int* term)
      : script_(s), clock_(c), lines_(l), term_(term) {}
  int waits = 0;
  int max_waits = 100000;
  void wait(int fd_a, int fd_b, int timeout_ms) override;
  // Lets time pass as wait() does; a hang-up or time step at the front of the script happens.
  void wait_writable(int fd, int timeout_ms) override;

 private:
  // Acts on a time, hang-up or signal step at the front of the script; false when none is.
  bool take_event_step();
  Script& script_;
  FakeClock& clock_;
  FakeLineOpener& lines_;
  volatile int* term_;
};

// The callers data in memory, keyed as the Linux store keys it.
class FakeCallerStore : public CallerStore {
 public:
  std::map<std::string, CallerRecord> callers;     // by caller_key
  std::map<std::string, AddressRecord> addresses;  // by address
  int writes = 0;                                  // records written (added, changed, removed)

  std::optional<CallerRecord> find(std::string_view name) override {
    auto it = callers.find(caller_key(name));
    if (it == callers.end()) return std::nullopt;
    return it->second;
  }
  bool add(const CallerRecord& r) override {
    if (!callers.emplace(caller_key(r.name), r).second) return false;
    ++writes;
    return true;
  }
  bool update(std::string_view name, const std::function<bool(CallerRecord&)>& change) override {
    auto it = callers.find(caller_key(name));
    if (it == callers.end()) return false;
    CallerRecord r = it->second;
    if (change(r)) {
      it->second = r;
      ++writes;
    }
    return true;
  }
  bool remove(std::string_view name) override {
    if (callers.erase(caller_key(name)) == 0) return false;
    ++writes;
    return true;
  }
  void for_each(const std::function<void(const CallerRecord&)>& each) override {
    for (auto& [key, r] : callers) each(r);
  }
  std::optional<CallerRecord> find_by_key(std::string_view key) override {
    for (auto& [k, r] : callers)
      for (const std::string& have : r.keys)
        if (have == key) return r;
    return std::nullopt;
  }
  void update_address(std::string_view address,
                      const std::function<bool(AddressRecord&)>& change) override {
    AddressRecord r = addresses[std::string(address)];
    if (!change(r)) return;
    ++writes;
    if (r.failures.empty() && r.registrations.empty() && r.locked_until == 0)
      addresses.erase(std::string(address));
    else addresses[std::string(address)] = r;
  }
};

// A whole fake machine: files, clock, line, keyboard, display, and the script that drives them.
struct FakeWorld {
  Script script;
  FakeClock clock;
  FakeFiles files;
  FakeCallerStore callers;
  FakeLineOpener lines{script};
  FakeKeyboard keyboard{script};
  FakeDisplay display;
  volatile int hangup_flag = 0, terminate_flag = 0;
  FakeWaiter waiter{script, clock, lines, &terminate_flag};
  std::string command_line;
  std::string env_lines, env_columns;     // what LINES and COLUMNS say
  std::string env_locale, ssh_user_auth;  // an SSH client's locale, SSH_USER_AUTH

  Platform platform();
  // Runs the whole door to its end and returns its exit status.
  int run();
  // The door of the last run (its session record and local screen).
  std::unique_ptr<Door> door;
  // Every byte sent on the caller's line during the run.
  std::string sent() const;

  // A DOOR.DEF and a DORINFO1.DEF for a remote caller; adjust before run().
  void standard_setup(const std::string& first = "JOHN", const std::string& last = "SMITH",
                      const std::string& com = "COM1", int graphics = 2);
};

// A door whose session is already open (remote unless local is set), for routine-level tests.
struct ReadyDoor {
  FakeWorld w;
  std::unique_ptr<Door> d;
  FakeLine* line = nullptr;
  explicit ReadyDoor(bool ansi = true, bool local = false);
  std::string take_sent();  // bytes sent since the last call
 private:
  size_t taken_ = 0;
};

}  // namespace vormica::testing
