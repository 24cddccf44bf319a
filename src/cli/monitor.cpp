// `vormica monitor [-C DIR] [NODE]`: a node's sysop console in this terminal. The door sends
// its local screen and every change; the keys typed here are the console's keys (F8, F9, F10
// and what the sysop types); Ctrl-] detaches and the door goes on.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/check.h"
#include "cli/help.h"
#include "cli/nodes.h"
#include "monitor/protocol.h"
#include "platform/linux_console.h"
#include "platform/linux_local_sockets.h"
#include "platform/linux_node_directory.h"
#include "platform/nodes.h"

namespace vormica::cli {

namespace {

constexpr unsigned char kDetach = 29;  // Ctrl-]
constexpr char kWatchOnly[] = "WATCH ONLY";
constexpr int kWatchOnlyCol = 44;

// The node to watch: the one named, or the only one running.
bool choose(const NodeDirectory& nd, int named, NodeSocket& out, std::string& why) {
  if (named > 0) {
    for (const NodeSocket& s : nd.sockets())
      if (s.node == named) {
        out = s;
        return true;
      }
    why = "node " + std::to_string(named) + " is not running";
    return false;
  }
  std::vector<NodeSocket> live;
  for (const NodeSocket& s : nd.sockets()) {
    NodeConnection c = nd.connect(s, true);
    if (c.result == NodeConnection::kConnected) {
      LinuxLocalSockets().close(c.fd);
      live.push_back(s);
    }
  }
  if (live.size() == 1) {
    out = live[0];
    return true;
  }
  if (live.empty()) {
    why = "no node is running";
  } else {
    why = "nodes";
    for (const NodeSocket& s : live) why += " " + std::to_string(s.node);
    why += " are running: name one";
  }
  return false;
}

// Reads the next frame within timeout_ms; false on a timeout, a hang-up or a malformed stream.
bool read_frame(LocalSockets& net, int fd, monitor::FrameReader& in, monitor::Frame& f,
                int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    switch (in.next(f)) {
      case monitor::FrameReader::kFrame: return true;
      case monitor::FrameReader::kMalformed: return false;
      case monitor::FrameReader::kNeedMore: break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    WaitFd w{fd, false};
    if (!wait_ready({&w, 1}, static_cast<int>(left)) || !w.ready) continue;
    char buf[4096];
    long n = net.receive(fd, buf, sizeof buf);
    if (n < 0) return false;
    in.feed(buf, static_cast<size_t>(n));
  }
}

void show(NcursesConsole& console, const ScreenModel& screen, monitor::Role role) {
  if (role == monitor::Role::kTyping) {
    console.draw(screen);
    return;
  }
  ScreenModel shown = screen;
  int row = shown.row(), col = shown.col();
  ScreenModel::Cell c{' ', 15, 4, false};
  for (int i = 0; kWatchOnly[i]; ++i) {
    c.ch = static_cast<unsigned char>(kWatchOnly[i]);
    shown.put_cell(25, kWatchOnlyCol + i, c);
  }
  shown.move(row, col);
  console.draw(shown);
}

}  // namespace

CommandResult run_monitor(int argc, char** argv) {
  // The environment is read here, once.
  const char* term_env = std::getenv("TERM");
  const std::string term = term_env ? term_env : "";
  std::string dir = ".";
  int named = 0;
  if (const char* bad = unknown_option(argc, argv, {}))
    return usage_failure("vormica monitor", std::string("unknown option ") + bad);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-C" && i + 1 < argc) {
      dir = argv[++i];
    } else if (named == 0 && parse_node(a) > 0) {
      named = parse_node(a);
    } else {
      return usage_failure("vormica monitor",
                           a == "-C"    ? "-C names no directory"
                           : named == 0 ? a + " is not a node number (1 to 65535)"
                                        : "monitor watches one node: " + a + " is one too many");
    }
  }
  NodeDirectory nd;
  NodeSocket s;
  std::string why;
  if (!nd.open(dir, why) || !choose(nd, named, s, why)) return {1, "vormica monitor: " + why};
  // Not blocking: a door whose queue is full is not waited for.
  LinuxLocalSockets net;
  NodeConnection c = nd.connect(s, true);
  if (c.result != NodeConnection::kConnected)
    return {1, "vormica monitor: node " + std::to_string(s.node) + ": " +
                   (c.result == NodeConnection::kStale  ? "its door has died"
                    : c.result == NodeConnection::kBusy ? "not answering"
                    : c.result == NodeConnection::kRefused
                        ? "refused: not a socket of a door of this directory's user"
                        : c.error)};
  int fd = c.fd;
  set_blocking(fd);
  if (!stdio_is_terminal()) {
    net.close(fd);
    return {1, "vormica monitor: needs a terminal"};
  }
  monitor::FrameReader in;
  monitor::Frame f;
  monitor::Welcome welcome;
  if (!send_all(fd, monitor::encode_hello({monitor::kVersion, monitor::Purpose::kMonitor})) ||
      !read_frame(net, fd, in, f, 3000) || !monitor::decode_welcome(f, welcome)) {
    net.close(fd);
    return {1, "vormica monitor: node " + std::to_string(s.node) + " does not answer"};
  }
  monitor::Role role = welcome.role;
  std::string farewell;
  int status = 0;
  why.clear();
  std::unique_ptr<NcursesConsole> started = NcursesConsole::start(term, why);
  if (!started) {
    net.close(fd);
    return {1, "vormica monitor: " + why};
  }
  {
    NcursesConsole& console = *started;
    ScreenModel screen;
    bool done = false;
    bool first = true;
    while (!done) {
      WaitFd p[2] = {{fd, false}, {console.wait_fd(), false}};
      // What came with the Welcome is shown before waiting.
      if (!first && !wait_ready({p, console.wait_fd() >= 0 ? 2u : 1u}, -1)) break;
      if (first || p[0].ready) {
        if (!first) {
          char buf[8192];
          long n = net.receive(fd, buf, sizeof buf);
          if (n < 0) {
            farewell = "node " + std::to_string(s.node) + ": the door has gone";
            break;
          }
          if (n > 0) in.feed(buf, static_cast<size_t>(n));
        }
        bool changed = first;
        first = false;
        for (;;) {
          monitor::FrameReader::Result r = in.next(f);
          if (r == monitor::FrameReader::kNeedMore) break;
          bool ok = r == monitor::FrameReader::kFrame;
          if (ok && f.type == monitor::Type::kScreen) {
            ok = monitor::apply_screen(f, screen);
            changed = true;
          } else if (ok && f.type == monitor::Type::kRole) {
            ok = monitor::decode_role(f, role);
            changed = true;
          } else if (ok && f.type == monitor::Type::kBye) {
            ok = monitor::decode_bye(f, farewell);
            done = true;
            break;
          } else {
            ok = false;
          }
          if (!ok) {
            farewell =
                "vormica monitor: node " + std::to_string(s.node) + " sent a malformed message";
            status = 1;
            done = true;
            break;
          }
        }
        if (changed && !done) {
          screen.move(screen.row(), screen.col());  // a new role redraws the status line
          show(console, screen, role);
        }
      }
      // Keys: Ctrl-] detaches; the others go to the door when this monitor may type.
      for (;;) {
        Key k = console.read_key();
        if (k.kind == Key::kNone) break;
        if (k.kind == Key::kByte && k.code == kDetach) {
          farewell = "detached from node " + std::to_string(s.node);
          done = true;
          break;
        }
        if (role == monitor::Role::kTyping && !send_all(fd, monitor::encode_key(k))) {
          farewell = "node " + std::to_string(s.node) + ": the door has gone";
          done = true;
          break;
        }
      }
      if (console.wait_fd() < 0) break;  // this terminal hung up: a detach
    }
  }
  console_restore();
  net.close(fd);
  if (!farewell.empty()) std::printf("%s\n", printable(farewell).c_str());
  return {status, ""};
}

bool is_command(const char* arg) {
  std::string a = arg;
  return a == "who" || a == "monitor" || a == "callers" || a == "check" || a == "ssh-config" ||
         a == "ssh-keys" || a == "backup";
}

CommandResult run_command(int argc, char** argv) {
  std::string a = argv[0];
  if (a == "callers") return run_callers(argc, argv);
  if (a == "check") return run_check(argc, argv);
  if (a == "ssh-config") return run_ssh_config(argc, argv);
  if (a == "ssh-keys") return run_ssh_keys(argc, argv);
  if (a == "backup") return run_backup(argc, argv);
  return a == "who" ? run_who(argc, argv) : run_monitor(argc, argv);
}

bool run_if_command(int argc, char** argv, int* status) {
  // `vormica who ...`, or `vormica -C DIR who ...`: the directory is handed on to the command.
  int at = argc > 1 && is_command(argv[1])                                      ? 1
           : argc > 3 && std::strcmp(argv[1], "-C") == 0 && is_command(argv[3]) ? 3
                                                                                : 0;
  if (at == 0) return false;
  std::vector<char*> args{argv[at]};
  if (at == 3) args.insert(args.end(), {argv[1], argv[2]});
  args.insert(args.end(), argv + at + 1, argv + argc);
  args.push_back(nullptr);
  int n = static_cast<int>(args.size()) - 1;
  // --help and --version are answered wherever they stand, once no unknown option is there.
  if (!unknown_option(n, args.data(), {"--json"}) && handle_info_option(n, args.data(), status))
    return true;
  // The one place a command's failure is said.
  CommandResult r = run_command(n, args.data());
  if (!r.message.empty()) std::fprintf(stderr, "%s\n", r.message.c_str());
  *status = r.status;
  return true;
}

}  // namespace vormica::cli
