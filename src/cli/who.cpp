// `vormica who [-C DIR] [--json]`: one line per running node of the working directory.
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/help.h"
#include "cli/nodes.h"
#include "monitor/protocol.h"
#include "platform/linux_local_sockets.h"
#include "platform/linux_node_directory.h"

namespace vormica::cli {

namespace {

// Every node is asked at once, and all of them within this bound.
constexpr int kAnswerBoundMs = 2000;

struct Row {
  int node = 0;
  enum State { kLive, kStale, kSilent, kRefused } state = kLive;
  monitor::Info info;
};

// Asks every door for its facts at the same time: each connection is made and greeted, then
// all are read together until each has answered or the bound has passed.
std::vector<Row> ask_all(const NodeDirectory& nd) {
  struct Asking {
    int fd = -1;
    monitor::FrameReader in;
  };
  const std::vector<NodeSocket>& sockets = nd.sockets();
  std::vector<Row> rows(sockets.size());
  std::vector<Asking> asking(sockets.size());
  std::string hello = monitor::encode_hello({monitor::kVersion, monitor::Purpose::kQuery});
  LinuxLocalSockets net;
  for (size_t i = 0; i < sockets.size(); ++i) {
    rows[i].node = sockets[i].node;
    NodeConnection c = nd.connect(sockets[i], true);
    if (c.result != NodeConnection::kConnected) {
      if (c.result == NodeConnection::kStale) {
        // Nobody listens: the door that made it has died. It is removed.
        nd.remove(sockets[i], c.seen);
        rows[i].state = Row::kStale;
      } else {
        rows[i].state = c.result == NodeConnection::kRefused ? Row::kRefused : Row::kSilent;
      }
      continue;
    }
    if (net.send(c.fd, hello) != static_cast<long>(hello.size())) {
      net.close(c.fd);
      rows[i].state = Row::kSilent;
      continue;
    }
    asking[i].fd = c.fd;
    rows[i].state = Row::kSilent;  // until it answers
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBoundMs);
  for (;;) {
    std::vector<WaitFd> waits;
    std::vector<size_t> which;
    for (size_t i = 0; i < asking.size(); ++i)
      if (asking[i].fd >= 0) {
        waits.push_back({asking[i].fd, false});
        which.push_back(i);
      }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (waits.empty() || left <= 0) break;
    if (!wait_ready(waits, static_cast<int>(left))) break;
    for (size_t k = 0; k < waits.size(); ++k) {
      if (!waits[k].ready) continue;
      size_t i = which[k];
      char buf[4096];
      long n = net.receive(asking[i].fd, buf, sizeof buf);
      if (n == 0) continue;
      bool done = n < 0;
      if (n > 0) {
        asking[i].in.feed(buf, static_cast<size_t>(n));
        monitor::Frame f;
        monitor::FrameReader::Result r = asking[i].in.next(f);
        if (r == monitor::FrameReader::kFrame && monitor::decode_info(f, rows[i].info))
          rows[i].state = Row::kLive;
        done = r != monitor::FrameReader::kNeedMore;
      }
      if (done) {
        net.close(asking[i].fd);
        asking[i].fd = -1;
      }
    }
  }
  for (Asking& a : asking) net.close(a.fd);
  return rows;
}

}  // namespace

CommandResult run_who(int argc, char** argv) {
  std::string dir = ".";
  bool json = false;
  if (const char* bad = unknown_option(argc, argv, {"--json"}))
    return usage_failure("vormica who", std::string("unknown option ") + bad);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "-C" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      return usage_failure("vormica who",
                           a == "-C"
                               ? "-C names no directory"
                               : "who takes no " + a + " (usage: vormica who [-C DIR] [--json])");
    }
  }
  NodeDirectory nd;
  std::string why;
  if (!nd.open(dir, why)) return {1, "vormica who: " + why};
  allow_descriptors(nd.sockets().size());  // a descriptor per node socket
  std::vector<Row> rows = ask_all(nd);
  if (json) {
    std::string out = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      if (i) out += ",";
      out += "\n  {\"node\": " + std::to_string(r.node);
      if (r.state == Row::kStale) {
        out += ", \"state\": \"stale\"}";
        continue;
      }
      if (r.state == Row::kSilent || r.state == Row::kRefused) {
        out += r.state == Row::kSilent ? ", \"state\": \"not answering\"}"
                                       : ", \"state\": \"refused\"}";
        continue;
      }
      const monitor::Info& n = r.info;
      out += ", \"state\": \"running\", \"caller\": " + json_string(n.caller) +
             ", \"address\": " + json_string(n.address) +
             ", \"logon_time\": " + json_string(n.logon_time) +
             ", \"minutes_left\": " + std::to_string(n.minutes_left) +
             ", \"idle_seconds\": " + std::to_string(n.idle_seconds) + ", \"doing\": \"" +
             monitor::activity_name(n.activity) + "\"" +
             ", \"monitors\": " + std::to_string(n.monitors) + "}";
    }
    out += rows.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
    return {};
  }
  if (rows.empty()) {
    std::printf("No node is running.\n");
    return {};
  }
  // The caller's address last, where it does not move the columns scripts already read.
  std::printf("%-5s %-30s %-8s %5s %5s  %-13s %s\n", "Node", "Caller", "Logon", "Left", "Idle",
              "Doing", "Address");
  for (const Row& r : rows) {
    if (r.state == Row::kStale) {
      std::printf("%4d  (stale socket of a door that died: removed)\n", r.node);
    } else if (r.state == Row::kSilent) {
      std::printf("%4d  (not answering)\n", r.node);
    } else if (r.state == Row::kRefused) {
      std::printf("%4d  (refused: not a socket of a door of this directory's user)\n", r.node);
    } else {
      const monitor::Info& n = r.info;
      std::string name = printable(n.caller);
      std::string address = n.address.empty() ? "-" : printable(n.address);
      std::printf("%4d  %-30s %-8s %5d %5d  %-13s %s\n", r.node, name.c_str(),
                  printable(n.logon_time).c_str(), n.minutes_left, n.idle_seconds,
                  monitor::activity_name(n.activity), address.c_str());
    }
  }
  return {};
}

}  // namespace vormica::cli
