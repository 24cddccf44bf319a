#include "support/fakes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/failure.h"
#include "terminal/terminal.h"

namespace vormica::testing {

void FakeClock::advance_ms(long ms) {
  millis_ += ms;
  long whole = millis_ / 1000;
  millis_ %= 1000;
  elapsed_ms += ms - whole * 1000;  // advance() counts the whole seconds
  mono += static_cast<double>(ms - whole * 1000) / 1000.0;
  if (whole > 0) advance(static_cast<int>(whole));
}

void FakeClock::advance(int seconds) {
  elapsed_ms += seconds * 1000L;
  mono += seconds;
  step_wall(seconds);
}

void FakeClock::step_wall(int seconds) {
  long total = t.hour * 3600L + t.minute * 60L + t.second + seconds;
  while (total >= 86400) {
    total -= 86400;
    ++t.day;
  }
  while (total < 0) {
    total += 86400;
    --t.day;
  }
  t.hour = static_cast<int>(total / 3600);
  t.minute = static_cast<int>(total / 60 % 60);
  t.second = static_cast<int>(total % 60);
}

// ---- Files ----

namespace {

class StringFile : public InFile {
 public:
  explicit StringFile(std::string s) : s_(std::move(s)) {}
  size_t read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size() - pos_);
    std::memcpy(buf, s_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  size_t read_at(uint64_t at, char* buf, size_t n) override {
    if (at >= s_.size()) return 0;
    size_t k = std::min<uint64_t>(n, s_.size() - at);
    std::memcpy(buf, s_.data() + at, k);
    return k;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

void split_path(std::string_view path, std::string& dir, std::string& last) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    dir.clear();
    last = std::string(path);
  } else {
    dir = std::string(path.substr(0, slash + 1));
    last = std::string(path.substr(slash + 1));
  }
}

}  // namespace

std::string* FakeFiles::lookup(std::string_view path) {
  std::string dir, last;
  split_path(path, dir, last);
  for (auto& [name, content] : files) {
    std::string ndir, nlast;
    split_path(name, ndir, nlast);
    if (ndir == dir && equal_ignoring_case(nlast, last)) return &content;
  }
  return nullptr;
}

const std::string* FakeFiles::find(const std::string& name) const {
  return const_cast<FakeFiles*>(this)->lookup(name);
}

std::unique_ptr<InFile> FakeFiles::open_read(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw Failure(kBadFileName);
  std::string dir, last;
  split_path(path, dir, last);
  if (last.empty()) throw Failure(kBadFileName);
  if (directories.count(upper_ascii(path))) throw Failure(kPathFileAccess);
  std::string* f = lookup(path);
  if (!f) throw Failure(kFileNotFound);
  return std::make_unique<StringFile>(*f);
}

void FakeFiles::append(std::string_view name, std::string_view bytes) {
  check_plain_name(name);
  if (directories.count(upper_ascii(name))) throw Failure(kPathFileAccess);
  if (read_only) throw Failure(kPermissionDenied);
  if (fail_next_append) {
    int e = fail_next_append;
    fail_next_append = 0;
    throw Failure(failure_code_for_errno(e));
  }
  std::string* f = lookup(name);
  if (space_left >= 0 && static_cast<long>(bytes.size()) > space_left)
    throw Failure(kDiskFull);  // nothing written: the file stays as it was
  if (!f) f = &files[upper_ascii(name)];
  f->append(bytes);
  if (space_left >= 0) space_left -= static_cast<long>(bytes.size());
}

void FakeFiles::append_rotating(std::string_view name, std::string_view bytes, uint64_t limit,
                                int kept, bool exact) {
  check_plain_name(name);
  if (read_only || (exact && refuse_bounded)) throw Failure(kPermissionDenied);
  if (!exact && directories.count(upper_ascii(name))) throw Failure(kPathFileAccess);
  if (!exact && space_left >= 0 && static_cast<long>(bytes.size()) > space_left)
    throw Failure(kDiskFull);  // nothing written: the file stays as it was
  if (!exact && space_left >= 0) space_left -= static_cast<long>(bytes.size());
  std::map<std::string, std::string>& where = exact ? bounded : files;
  std::string entry(name);
  if (!exact) {
    std::string* found = lookup(name);
    entry = upper_ascii(name);
    for (auto& [n, content] : files)
      if (&content == found) entry = n;
  }
  std::string& f = where[entry];
  if (!f.empty() && f.size() + bytes.size() > limit) {
    for (int i = kept - 1; i >= 1; --i) {
      auto from = where.find(entry + "." + std::to_string(i));
      if (from != where.end()) where[entry + "." + std::to_string(i + 1)] = from->second;
    }
    where[entry + ".1"] = std::exchange(where[entry], std::string());
  }
  where[entry].append(bytes);
}

void FakeFiles::remove(std::string_view name) {
  check_plain_name(name);
  if (read_only) throw Failure(kPermissionDenied);
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (equal_ignoring_case(it->first, name)) {
      files.erase(it);
      return;
    }
  }
  throw Failure(kFileNotFound);
}

uint64_t FakeFiles::file_size(std::string_view name) {
  check_plain_name(name);
  std::string* f = lookup(name);
  return f ? f->size() : 0;
}

bool FakeFiles::rewrite(std::string_view name, const Rewrite& filter) {
  check_plain_name(name);
  if (directories.count(upper_ascii(name))) throw Failure(kPathFileAccess);
  std::string* f = lookup(name);
  if (!f) throw Failure(kFileNotFound);
  if (read_only) throw Failure(kPermissionDenied);
  StringFile old(*f);
  std::string kept;
  if (!filter(old, [&](std::string_view bytes) { kept.append(bytes); })) return false;
  // The new content takes the old one's place at once; a file left empty stays.
  ++rewrites;
  *f = kept;
  return true;
}

bool FakeFiles::rewrite_private(std::string_view name, const Rewrite& filter) {
  check_plain_name(name);
  if (lookup(name)) return rewrite(name, filter);
  if (read_only) throw Failure(kPermissionDenied);
  // Made empty for the rewrite, and gone again unless it keeps something.
  const std::string made(name);
  files[made];
  try {
    if (rewrite(name, filter)) return true;
  } catch (...) {
    files.erase(made);
    throw;
  }
  files.erase(made);
  return false;
}

// ---- Line ----

size_t FakeLine::read_some(char* buf, size_t n) {
  // Bytes come from the step at the front of the script, `chunk` at a time, so a later step
  // (a local key) is seen only once every byte before it has been read.
  if (script_.steps.empty()) return 0;
  auto& st = script_.steps.front();
  if (st.kind == Script::Step::kHangup) {
    carrier_on = false;
    script_.steps.pop_front();
    return 0;
  }
  if (st.kind != Script::Step::kLine) return 0;
  size_t k = std::min(std::min(n, st.bytes.size()), chunk);
  std::memcpy(buf, st.bytes.data(), k);
  st.bytes.erase(0, k);
  if (st.bytes.empty()) script_.steps.pop_front();
  return k;
}

size_t FakeLine::write_some(std::string_view bytes) {
  if (!carrier_on) return 0;
  size_t k = std::min(bytes.size(), takes);
  sent.append(bytes.substr(0, k));
  ++writes;
  return k;
}

bool FakeLine::carrier() {
  if (carrier_on && !script_.steps.empty() && script_.steps.front().kind == Script::Step::kHangup) {
    carrier_on = false;
    script_.steps.pop_front();
  }
  return carrier_on;
}

namespace {

// The line the door holds; tells the opener when it is closed, keeping what it sent.
class OwnedFakeLine : public FakeLine {
 public:
  OwnedFakeLine(Script& s, FakeLineOpener& o) : FakeLine(s), owner_(o) {}
  ~OwnedFakeLine() override {
    owner_.sent_log += sent;
    if (owner_.opened == this) owner_.opened = nullptr;
  }

 private:
  FakeLineOpener& owner_;
};

}  // namespace

std::unique_ptr<Line> FakeLineOpener::open(std::string_view com_port, const LineSettings& st) {
  last_port = std::string(com_port);
  last_settings = st;
  if (fail_with) throw Failure(fail_with);
  auto l = std::make_unique<OwnedFakeLine>(script_, *this);
  opened = l.get();
  return l;
}

std::unique_ptr<Line> FakeLineOpener::open_descriptor(int fd, DescriptorTelnet telnet) {
  if (!open_fds.count(fd)) return nullptr;
  if (fail_with) throw Failure(fail_with);
  last_port = "fd:" + std::to_string(fd);
  last_telnet = telnet == DescriptorTelnet::kAlways ||
                (telnet == DescriptorTelnet::kOnSocket && socket_fds.count(fd));
  auto l = std::make_unique<OwnedFakeLine>(script_, *this);
  opened = l.get();
  return l;
}

std::unique_ptr<Line> FakeLineOpener::open_stdio(bool telnet) {
  if (fail_with) throw Failure(fail_with);
  last_port = "stdio";
  last_telnet = telnet;
  auto l = std::make_unique<OwnedFakeLine>(script_, *this);
  opened = l.get();
  return l;
}

Key FakeKeyboard::read_key() {
  if (!present || script_.steps.empty()) return Key::none();
  auto& st = script_.steps.front();
  if (st.kind != Script::Step::kKey) return Key::none();
  Key k = st.key;
  script_.steps.pop_front();
  return k;
}

bool FakeWaiter::take_event_step() {
  if (script_.steps.empty()) return false;
  auto& st = script_.steps.front();
  switch (st.kind) {
    case Script::Step::kAdvance: clock_.advance(st.seconds); break;
    case Script::Step::kStepWall: clock_.step_wall(st.seconds); break;
    case Script::Step::kHangup:
      if (lines_.opened) lines_.opened->carrier_on = false;
      break;
    case Script::Step::kTerminate: *term_ = 1; break;
    default: return false;
  }
  script_.steps.pop_front();
  return true;
}

void FakeWaiter::wait(int, int, int timeout_ms) {
  if (++waits > max_waits) throw Hung();
  if (!script_.steps.empty()) {
    if (take_event_step()) return;
    // The next step waits on a source the door is not reading now: let time pass.
    clock_.advance_ms(timeout_ms > 0 ? timeout_ms : 1000);
    return;
  }
  // The script is used up: the caller hangs up, or a local session is stopped.
  if (lines_.opened) lines_.opened->carrier_on = false;
  else *term_ = 1;
}

void FakeWaiter::wait_writable(int, int timeout_ms) {
  if (++waits > max_waits) throw Hung();
  if (take_event_step()) return;
  clock_.advance_ms(timeout_ms > 0 ? timeout_ms : 1000);
}

// ---- World ----

Platform FakeWorld::platform() {
  Platform p;
  p.files = &files;
  p.callers = &callers;
  p.display = &display;
  p.keyboard = &keyboard;
  p.lines = &lines;
  p.clock = &clock;
  p.waiter = &waiter;
  p.command_line = command_line;
  p.env_lines = env_lines;
  p.env_columns = env_columns;
  p.env_locale = env_locale;
  p.ssh_user_auth = ssh_user_auth;
  p.hangup_signal = &hangup_flag;
  p.terminate_signal = &terminate_flag;
  return p;
}

std::string FakeWorld::sent() const {
  std::string all = lines.sent_log;
  if (lines.opened) all += lines.opened->sent;
  return all;
}

void FakeWorld::standard_setup(const std::string& first, const std::string& last,
                               const std::string& com, int graphics) {
  files.put("DOOR.DEF",
            "Jane\r\nSysop\r\nDORINFO1.DEF\r\n" + com + "\r\nTest Board\r\n5\r\n60\r\n");
  files.put("DORINFO1.DEF", "Test Board\r\nJANE\r\nSYSOP\r\n" + com +
                                "\r\n2400 BAUD,N,8,1\r\n0\r\n" + first + "\r\n" + last +
                                "\r\nSomewhere\r\n" + std::to_string(graphics) +
                                "\r\n30\r\n60\r\n");
}

ReadyDoor::ReadyDoor(bool ansi, bool local) {
  d = std::make_unique<Door>(w.platform());
  Terminal& t = d->term;
  init_session(t);
  d->caller.first_name = "John";
  d->caller.last_name = "Smith";
  d->config.sysop_first_name = "Jane";
  d->cmd.node_id = " 1";
  build_control_texts(t);
  d->caller.eight_bit = -1;
  d->caller.graphics_mode = ansi ? ColorMode::kAnsi : ColorMode::kPlain;
  t.ansi_color = ansi;
  t.local_mode = local;
  t.snoop = -1;
  d->caller.logon_time = "10:00:00";
  if (!local) {
    t.line = w.lines.open("COM1", LineSettings{2400, true});
    line = w.lines.opened;
  }
}

std::string ReadyDoor::take_sent() {
  if (!line) return "";
  std::string r = line->sent.substr(taken_);
  taken_ = line->sent.size();
  return r;
}

}  // namespace vormica::testing
