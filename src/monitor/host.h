// The door's side of the sysop's monitor: a Unix socket of the node's in the working
// directory's .vormica/, and the monitors attached to it. The host wraps the door's console
// and waiter: a monitor sees the local screen model and its changes, its keys arrive as the
// console's keys, and the door's waits also wake for the socket. It never blocks on a monitor.
// Its sockets are the platform's (LocalSockets): it makes no system call of its own.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/protocol.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/local_sockets.h"
#include "platform/waiter.h"
#include "record/record.h"

namespace vormica::monitor {

// A monitor whose unsent output passes this is cut off.
inline constexpr size_t kMaxUnsent = 256 * 1024;
// Connections served at once; more are accepted and closed.
inline constexpr size_t kMaxConnections = 8;
// A connection that has not said Hello by then (seconds) is closed.
inline constexpr double kHelloSeconds = 5;

// The node's facts as `who` shows them.
Info node_info(Door& d, uint16_t node, uint8_t monitors);

// The socket's file name for a node ("node-3.sock"); -1 when the door's node is not a whole
// number from 0 to 65535 (then there is no socket).
int socket_node(const Door& d);
std::string socket_name(int node);

class MonitorHost : public Display, public Keyboard, public Waiter {
 public:
  // What the host wraps: the door's own console and waiter (each may be null).
  struct Console {
    Display* display = nullptr;
    Keyboard* keyboard = nullptr;
    Waiter* waiter = nullptr;
  };
  // Told what the sysop should know of the socket (a notice without "vormica: ").
  using Notice = std::function<void(const std::string&)>;
  // The door uses the host as its display, keyboard and waiter; the socket is made once the
  // session is open. Its times (the Hello time, the held screen's pace) are the clock's
  // monotonic seconds.
  MonitorHost(Door& d, Console console, LocalSockets& sockets, Clock& clock, Notice notice = {});
  // Tells the monitors that the door ends and removes the socket.
  ~MonitorHost() override;
  MonitorHost(const MonitorHost&) = delete;
  MonitorHost& operator=(const MonitorHost&) = delete;

  void draw(const ScreenModel& screen) override;
  bool headless() const override { return display_ ? display_->headless() : true; }
  void startup_message(std::string_view text) override {
    if (display_) display_->startup_message(text);
  }
  int wait_fd() const override;
  Key read_key() override;
  void wait(int fd_a, int fd_b, int timeout_ms) override;
  // A line that takes no output is waited on with the sockets.
  void wait_writable(int fd, int timeout_ms) override;

  // Serves a connection already made (for tests: one end of a socket pair).
  void adopt(int fd);
  // Where the socket is made: the working directory by default.
  void set_directory(std::string dir) { base_dir_ = std::move(dir); }
  // Accepts, reads and writes whatever the sockets have, and sends the monitors what changed
  // on the screen, without waiting.
  void service();
  size_t monitors() const;
  bool listening() const { return listen_fd_ >= 0; }

 private:
  struct Connection;
  void start_listening();
  // Reads and writes the connections (and accepts new ones when `accept`).
  void serve(bool accept);
  // Sends the attached monitors what changed on the screen since they were last sent it.
  void publish();
  // publish() if it is time to (always outside a listing), else cuts the wait's timeout to
  // that time.
  void publish_when_due(int& timeout_ms);
  bool sockets_ready() const;
  void watch_output(Connection& c);
  // The descriptors' group (made at first use); -1 when none could be made: then each is
  // waited on by itself.
  int group();
  std::vector<WaitFd> sockets_to_wait(int& timeout_ms);
  void serve_woken(const std::vector<WaitFd>& more);
  void notice(const std::string& text);
  void accept_some();
  void read_from(Connection& c);
  void handle(Connection& c, const Frame& f);
  void attach(Connection& c, Purpose purpose);
  void send(Connection& c, const std::string& bytes);
  void flush(Connection& c);
  void drop(Connection& c);
  void sweep();

  Door& d_;
  Display* display_;
  Keyboard* keyboard_;
  Waiter* waiter_;
  LocalSockets& sockets_;
  Clock& clock_;
  Notice notice_;
  std::vector<std::unique_ptr<Connection>> conns_;
  std::deque<Key> keys_;
  std::string base_dir_ = ".";
  int dir_fd_ = -1, listen_fd_ = -1, node_ = -1;
  mutable int keys_fd_ = -1;
  int group_fd_ = -1;
  bool group_tried_ = false;
  bool tried_ = false;
  bool ending_ = false;
  // The screen as every attached monitor was last sent it, and whether it changed since.
  SentScreen sent_;
  bool changed_ = false;
  unsigned held_draws_ = 0, held_reads_ = 0;
  double next_screen_ = 0;  // when the monitors may be sent it (monotonic seconds)
};

}  // namespace vormica::monitor
