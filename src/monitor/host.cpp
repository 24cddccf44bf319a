// The door's monitor socket: a Unix stream socket in .vormica/, served without ever blocking
// the door.
#include "monitor/host.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "sysop/sysop.h"

namespace vormica::monitor {

namespace {

constexpr char kDirName[] = ".vormica";
constexpr size_t kMaxKeys = 256;           // keys from a monitor waiting for the door
constexpr size_t kReadPerService = 65536;  // bytes taken from one monitor per service
constexpr int kAcceptsPerService = 16;
// While the door's output is held (a listing), its monitors are sent the screen at most this
// often: every sending wakes each monitor, which costs the door more than encoding the
// screen, and a listing answered on sight would otherwise send it at every page. The waits
// end in time for the next. Otherwise every change goes at once.
constexpr double kHeldScreenEvery = 0.020;
// The clock is looked at every few held lines only: on some machines it costs a system call.
constexpr unsigned kHeldDrawsPerLook = 32;
// In a listing the caller's answers are often typed ahead, so the door reads key after key
// without waiting; the sockets are looked at every few reads then (a wait looks whenever one
// of them woke it), which is soon enough for a sysop's key.
constexpr unsigned kHeldReadsPerLook = 8;

}  // namespace

struct MonitorHost::Connection {
  int fd = -1;
  FrameReader in;
  std::string out;
  size_t out_pos = 0;
  bool greeted = false;  // Hello taken
  bool closing = false;  // closes once its output is out
  bool dead = false;
  Purpose purpose = Purpose::kMonitor;
  Role role = Role::kWatching;
  double hello_by = 0;          // monotonic seconds
  bool output_watched = false;  // its group entry wakes the waits for output too
  bool attached() const { return greeted && !dead && purpose == Purpose::kMonitor; }
};

int socket_node(const Door& d) {
  if (d.nodes_busy) return -1;  // no node was claimed
  double n = text_to_number(d.cmd.node_id);
  if (n < 0 || n > 65535 || n != std::floor(n)) return -1;
  return static_cast<int>(n);
}

std::string socket_name(int node) { return "node-" + std::to_string(node) + ".sock"; }

Info node_info(Door& d, uint16_t node, uint8_t monitors) {
  Info i;
  i.node = node;
  i.caller = d.caller.first_name;
  if (!d.caller.last_name.empty()) i.caller += " " + d.caller.last_name;
  if (i.caller.empty()) i.caller = d.caller.caller_name;
  i.logon_time = d.caller.logon_time;
  i.address = d.caller.address;
  float now = d.clock.seconds_since_midnight();
  const SysopState& st = d.sysop;
  float left = st.in_chat ? st.chat_time_left : st.logoff_at - now;
  auto clamp32 = [](double v) {
    return static_cast<int32_t>(std::fmax(-2147483647.0, std::fmin(2147483647.0, v)));
  };
  i.minutes_left = clamp32(std::trunc(left / 60.0f));
  i.idle_seconds = clamp32(std::fmax(0.0, now - st.last_input_at));
  switch (d.activity) {
    case vormica::Activity::kStarting: i.activity = Activity::kStarting; break;
    case vormica::Activity::kMenu: i.activity = Activity::kMenu; break;
    case vormica::Activity::kQuestionnaire: i.activity = Activity::kQuestionnaire; break;
    case vormica::Activity::kViewer: i.activity = Activity::kViewer; break;
  }
  if (st.in_chat) i.activity = Activity::kChat;
  i.monitors = monitors;
  return i;
}

MonitorHost::MonitorHost(Door& d, Console console, LocalSockets& sockets, Clock& clock,
                         Notice notice)
    : d_(d),
      display_(console.display),
      keyboard_(console.keyboard),
      waiter_(console.waiter),
      sockets_(sockets),
      clock_(clock),
      notice_(std::move(notice)) {}

MonitorHost::~MonitorHost() {
  publish();
  ending_ = true;
  std::string bye =
      encode_bye("node " + std::to_string(node_ < 0 ? 0 : node_) + ": the caller left");
  for (auto& c : conns_) {
    if (!c->dead) {
      if (c->attached()) send(*c, bye);
      flush(*c);
    }
    sockets_.close(c->fd);
  }
  conns_.clear();
  if (listen_fd_ >= 0) {
    sockets_.close(listen_fd_);
    sockets_.remove(dir_fd_, socket_name(node_));
  }
  // The directory stays, empty, for the next door: removing it costs the way out a block
  // discard on some disks, and no node then races another's removal.
  sockets_.close(dir_fd_);
  sockets_.close(keys_fd_);
  sockets_.close(group_fd_);
  d_.term.watched = false;
}

void MonitorHost::notice(const std::string& text) {
  if (notice_) notice_(text);
}

// The socket is made once, when the caller's session is open.
void MonitorHost::start_listening() {
  if (tried_) return;
  if (d_.read_step != ReadStep::kNone || (!d_.term.line && !d_.term.local_mode)) return;
  tried_ = true;
  node_ = socket_node(d_);
  if (node_ < 0) return;
  // The directory may be removed (by hand, or by an older door as it ended) just as this one
  // opens it: then the bind finds no directory and is tried again.
  for (int attempt = 0; attempt < 3 && listen_fd_ < 0; ++attempt) {
    dir_fd_ = sockets_.open_directory(base_dir_);
    if (dir_fd_ < 0) {
      notice(std::string(kDirName) +
             " is not a directory of this user's: no monitor for this node");
      return;
    }
    LocalSockets::Listener l =
        sockets_.listen(dir_fd_, base_dir_ + "/" + kDirName, socket_name(node_));
    listen_fd_ = l.fd;
    if (listen_fd_ >= 0 && group() >= 0) sockets_.watch(group_fd_, listen_fd_, false);
    if (l.result == LocalSockets::Listen::kInUse)
      notice("node " + std::to_string(node_) + " has a monitor socket in use: no monitor");
    if (l.result != LocalSockets::Listen::kNoDirectory) return;
    sockets_.close(dir_fd_);
    dir_fd_ = -1;
  }
}

void MonitorHost::adopt(int fd) {
  if (conns_.size() >= kMaxConnections) {
    sockets_.close(fd);
    return;
  }
  sockets_.adopt(fd);
  if (group() >= 0) sockets_.watch(group_fd_, fd, false);
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->hello_by = clock_.monotonic_seconds() + kHelloSeconds;
  conns_.push_back(std::move(c));
}

void MonitorHost::accept_some() {
  // Only the door's own user and root may watch; anyone else is closed unanswered.
  for (int i = 0; i < kAcceptsPerService; ++i) {
    int fd = sockets_.accept(listen_fd_);
    if (fd < 0) return;
    adopt(fd);
  }
}

size_t MonitorHost::monitors() const {
  size_t n = 0;
  for (const auto& c : conns_) n += c->attached();
  return n;
}

void MonitorHost::send(Connection& c, const std::string& bytes) {
  if (c.dead) return;
  c.out += bytes;
  // A monitor that does not read is cut off rather than waited for.
  if (c.out.size() - c.out_pos > kMaxUnsent) return drop(c);
  watch_output(c);
}

void MonitorHost::flush(Connection& c) {
  while (!c.dead && c.out_pos < c.out.size()) {
    long n = sockets_.send(c.fd, std::string_view(c.out).substr(c.out_pos));
    if (n == 0) break;
    if (n < 0) return drop(c);
    c.out_pos += static_cast<size_t>(n);
  }
  if (c.out_pos == c.out.size()) {
    c.out.clear();
    c.out_pos = 0;
    if (c.closing && !ending_) drop(c);
  } else if (c.out_pos > 65536) {
    c.out.erase(0, c.out_pos);
    c.out_pos = 0;
  }
  watch_output(c);
}

// The waits wake when a connection with output to send takes it again.
void MonitorHost::watch_output(Connection& c) {
  bool pending = !c.dead && c.out_pos < c.out.size();
  if (pending == c.output_watched || group_fd_ < 0) return;
  sockets_.watch(group_fd_, c.fd, pending);
  c.output_watched = pending;
}

int MonitorHost::group() {
  if (group_fd_ < 0 && !group_tried_) {
    group_tried_ = true;
    group_fd_ = sockets_.open_group();
  }
  return group_fd_;
}

void MonitorHost::drop(Connection& c) {
  if (c.dead) return;
  bool was_typing = c.attached() && c.role == Role::kTyping;
  c.dead = true;
  if (ending_) return;  // the destructor closes it
  sockets_.close(c.fd);
  c.fd = -1;
  if (was_typing) {
    // A typing monitor that goes mid-chat ends the chat as Escape would; one that goes while
    // the F8 prompt or the hang-up question waits leaves its answer empty (the line erased,
    // then Enter): no change.
    if (d_.sysop.in_chat) keys_.push_back(Key::byte(27));
    constexpr int kAsking =
        (1 << static_cast<int>(SysopKey::kF8)) | (1 << static_cast<int>(SysopKey::kHangup));
    if (d_.sysop.running_handlers & kAsking) {
      keys_.insert(keys_.end(), kLongestTimeAnswer, Key::byte(8));
      keys_.push_back(Key::byte(13));
    }
    for (auto& o : conns_)
      if (o->attached()) {
        o->role = Role::kTyping;
        send(*o, encode_role(Role::kTyping));
        break;
      }
  }
  if (monitors() == 0) d_.term.watched = false;
}

void MonitorHost::sweep() {
  std::erase_if(conns_, [](const std::unique_ptr<Connection>& c) { return c->dead; });
}

void MonitorHost::attach(Connection& c, Purpose purpose) {
  c.greeted = true;
  c.purpose = purpose;
  uint16_t node = static_cast<uint16_t>(node_ < 0 ? 0 : node_);
  if (purpose == Purpose::kQuery) {
    send(c, encode_info(node_info(d_, node, static_cast<uint8_t>(monitors()))));
    c.closing = true;
    return;
  }
  bool typing_taken = false;
  for (const auto& o : conns_)
    if (o.get() != &c && o->attached() && o->role == Role::kTyping) typing_taken = true;
  c.role = typing_taken ? Role::kWatching : Role::kTyping;
  send(c, encode_welcome({kVersion, node, c.role}));
  // The local screen is drawn for the monitors from now on; the status line is painted as the
  // console has it, and with snoop off the hint that F9 shows the caller's screen. The others
  // are sent what changed, which brings what they were sent level with the screen; the new
  // monitor the whole screen, after which it shares what the others were sent.
  d_.term.watched = true;
  c.greeted = false;  // not among those the changes go to
  if (!d_.term.local_mode) {
    draw_status_line(d_.term, d_.caller, d_.cmd.node_id);
    if (d_.term.snoop == 0) show_snoop_hint(d_.term);
  }
  changed_ = true;
  publish();
  c.greeted = true;
  SentScreen whole;
  send(c, encode_screen_changes(d_.term.screen, whole));
  sent_ = whole;
}

void MonitorHost::handle(Connection& c, const Frame& f) {
  if (!c.greeted) {
    Hello h;
    if (!decode_hello(f, h)) return drop(c);
    attach(c, h.purpose);
    return;
  }
  Key k;
  if (c.purpose != Purpose::kMonitor || !decode_key(f, k)) return drop(c);
  // Keys of a monitor that watches only are not the door's.
  if (c.role == Role::kTyping && keys_.size() < kMaxKeys) keys_.push_back(k);
}

void MonitorHost::read_from(Connection& c) {
  char buf[4096];
  size_t taken = 0;
  while (!c.dead && taken < kReadPerService) {
    long n = sockets_.receive(c.fd, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) return drop(c);  // hung up, or failed
    taken += static_cast<size_t>(n);
    if (c.closing) continue;  // a query's further bytes are not read
    c.in.feed(buf, static_cast<size_t>(n));
    Frame f;
    for (;;) {
      FrameReader::Result r = c.in.next(f);
      if (r == FrameReader::kNeedMore) break;
      if (r == FrameReader::kMalformed) return drop(c);
      handle(c, f);
      if (c.dead) return;
    }
  }
}

void MonitorHost::service() {
  serve(true);
  publish();
}

void MonitorHost::serve(bool accept) {
  start_listening();
  if (listen_fd_ >= 0 && accept) accept_some();
  auto now = clock_.monotonic_seconds();
  // New connections may be added while serving (none are: accept_some ran first).
  for (size_t i = 0; i < conns_.size(); ++i) {
    Connection& c = *conns_[i];
    if (c.dead) continue;
    read_from(c);
    if (!c.dead && !c.greeted && now >= c.hello_by) drop(c);
    if (!c.dead) flush(c);
  }
  sweep();
}

void MonitorHost::draw(const ScreenModel& screen) {
  if (display_) display_->draw(screen);
  if (conns_.empty()) return;
  changed_ = true;
  if (d_.term.hold_output) {
    if (++held_draws_ % kHeldDrawsPerLook != 0 || clock_.monotonic_seconds() < next_screen_) return;
  }
  publish();
}

void MonitorHost::publish_when_due(int& timeout_ms) {
  if (!changed_) return;
  if (!d_.term.hold_output) return publish();
  auto now = clock_.monotonic_seconds();
  if (now >= next_screen_) return publish();
  auto ms = static_cast<long>((next_screen_ - now) * 1000) + 1;
  if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = static_cast<int>(ms);
}

void MonitorHost::publish() {
  if (!changed_) return;
  changed_ = false;
  next_screen_ = clock_.monotonic_seconds() + kHeldScreenEvery;
  bool any = std::any_of(conns_.begin(), conns_.end(), [](const auto& c) { return c->attached(); });
  if (!any) return;
  // Encoded once: every attached monitor was sent the same screen.
  std::string changes = encode_screen_changes(d_.term.screen, sent_);
  if (changes.empty()) return;
  for (auto& c : conns_) {
    if (!c->attached()) continue;
    send(*c, changes);
    flush(*c);
  }
}

int MonitorHost::wait_fd() const {
  int fd = keyboard_ ? keyboard_->wait_fd() : -1;
  if (fd >= 0) return fd;
  // Without a keyboard of its own the door has the typing monitor's.
  for (const auto& c : conns_)
    if (c->attached() && c->role == Role::kTyping) return c->fd;
  // Keys left by a monitor that has gone are still to be read: a descriptor that is always
  // readable stands for them.
  if (!keys_.empty()) {
    if (keys_fd_ < 0) keys_fd_ = sockets_.always_readable();
    return keys_fd_;
  }
  return -1;
}

Key MonitorHost::read_key() {
  // Without connections nothing needs a look between waits (the waits accept new ones), so
  // the door's polls cost no more than they did; the waits also take new connections.
  if (!conns_.empty() && (!d_.term.hold_output || ++held_reads_ % kHeldReadsPerLook == 0) &&
      sockets_ready())
    serve(false);
  Key k = keyboard_ ? keyboard_->read_key() : Key::none();
  if (k.kind != Key::kNone || keys_.empty()) return k;
  k = keys_.front();
  keys_.pop_front();
  k.from_monitor = true;
  return k;
}

// Whether a connection has something to read or takes output it waits to send: one look at
// them all, so that a door reading keys typed ahead costs its monitors' sockets next to
// nothing.
bool MonitorHost::sockets_ready() const {
  if (group_fd_ >= 0) {
    auto now = clock_.monotonic_seconds();
    for (const auto& c : conns_)
      if (!c->dead && !c->greeted && now >= c->hello_by) return true;
    WaitFd g{group_fd_, false};
    return sockets_.any_ready({&g, 1});
  }
  std::vector<WaitFd> fds;
  fds.reserve(conns_.size());
  auto now = clock_.monotonic_seconds();
  for (const auto& c : conns_) {
    if (c->dead) continue;
    if (!c->greeted && now >= c->hello_by) return true;
    fds.push_back({c->fd, c->out_pos < c->out.size()});
  }
  return sockets_.any_ready(fds);
}

// The listening socket and the connections, to wait on with the door's own descriptors; the
// wait is cut short for a greeting that is due.
std::vector<WaitFd> MonitorHost::sockets_to_wait(int& timeout_ms) {
  start_listening();
  std::vector<WaitFd> more;
  bool grouped = group_fd_ >= 0;
  bool any = listen_fd_ >= 0;
  if (listen_fd_ >= 0 && !grouped) more.push_back({listen_fd_, false});
  auto now = clock_.monotonic_seconds();
  for (const auto& c : conns_) {
    if (c->dead) continue;
    any = true;
    if (!grouped) more.push_back({c->fd, c->out_pos < c->out.size()});
    if (!c->greeted) {
      auto ms = static_cast<long>((c->hello_by - now) * 1000);
      if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = ms < 0 ? 0 : static_cast<int>(ms) + 1;
    }
  }
  // The listening socket and the connections are one descriptor to the wait.
  if (grouped && any) more.push_back({group_fd_, false});
  return more;
}

// The sockets are served when one of them woke the wait or a greeting is awaited; a wait the
// caller's line ended costs the monitors nothing.
void MonitorHost::serve_woken(const std::vector<WaitFd>& more) {
  bool listener = listen_fd_ >= 0 && !more.empty() &&
                  (more.front().fd == listen_fd_ || more.front().fd == group_fd_) &&
                  more.front().ready;
  bool due = std::any_of(more.begin(), more.end(), [](const WaitFd& w) { return w.ready; }) ||
             std::any_of(conns_.begin(), conns_.end(),
                         [](const auto& c) { return !c->dead && !c->greeted; });
  if (due) serve(listener);
}

// The door waits many times a second in a listing (for the caller's answer at each page, for
// a line that keeps filling): the monitors are sent the screen as the door leaves it to wait
// when it is their time (at once outside a listing), and otherwise the wait ends in time.
void MonitorHost::wait(int fd_a, int fd_b, int timeout_ms) {
  if (!keys_.empty()) return;  // keys wait already
  publish_when_due(timeout_ms);
  std::vector<WaitFd> more = sockets_to_wait(timeout_ms);
  if (waiter_) waiter_->wait_more(fd_a, fd_b, more, timeout_ms);
  serve_woken(more);
  int none = -1;
  publish_when_due(none);
}

void MonitorHost::wait_writable(int fd, int timeout_ms) {
  publish_when_due(timeout_ms);
  std::vector<WaitFd> more = sockets_to_wait(timeout_ms);
  if (waiter_) waiter_->wait_writable_more(fd, more, timeout_ms);
  serve_woken(more);
}

}  // namespace vormica::monitor
