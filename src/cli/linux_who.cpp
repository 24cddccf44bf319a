// `vormica who [-C DIR] [--json]`: one line per running node of the working directory.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/linux_nodes.h"
#include "cli/nodes.h"

namespace vormica::cli {

namespace {

struct Row {
  int node = 0;
  enum State { kLive, kStale, kSilent } state = kLive;
  monitor::Info info;
};

// Asks one door for its facts.
Row ask(const NodeSocket& s) {
  Row row;
  row.node = s.node;
  int fd = connect_node(s);
  if (fd < 0) {
    if (errno == ECONNREFUSED) {
      // Nobody listens: the door that made it has died. It is removed.
      unlink(s.path.c_str());
      row.state = Row::kStale;
    } else {
      row.state = Row::kSilent;
    }
    return row;
  }
  monitor::FrameReader in;
  monitor::Frame f;
  if (!send_all(fd, monitor::encode_hello({monitor::kVersion, monitor::Purpose::kQuery})) ||
      !read_frame(fd, in, f, 2000) || !monitor::decode_info(f, row.info))
    row.state = Row::kSilent;
  close(fd);
  return row;
}

}  // namespace

int run_who(int argc, char** argv) {
  std::string dir = ".";
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "-C" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: vormica who [-C DIR] [--json]\n");
      return 2;
    }
  }
  std::vector<NodeSocket> sockets;
  std::string why;
  if (!list_node_sockets(dir, sockets, why)) {
    std::fprintf(stderr, "vormica who: %s\n", why.c_str());
    return 1;
  }
  std::vector<Row> rows;
  for (const NodeSocket& s : sockets) rows.push_back(ask(s));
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
      if (r.state == Row::kSilent) {
        out += ", \"state\": \"not answering\"}";
        continue;
      }
      const monitor::Info& n = r.info;
      out += ", \"state\": \"running\", \"caller\": " + json_string(n.caller) +
             ", \"logon_time\": " + json_string(n.logon_time) +
             ", \"minutes_left\": " + std::to_string(n.minutes_left) +
             ", \"idle_seconds\": " + std::to_string(n.idle_seconds) +
             ", \"doing\": \"" + monitor::activity_name(n.activity) + "\"" +
             ", \"monitors\": " + std::to_string(n.monitors) + "}";
    }
    out += rows.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  if (rows.empty()) {
    std::printf("No node is running.\n");
    return 0;
  }
  std::printf("%-5s %-30s %-8s %5s %5s  %s\n", "Node", "Caller", "Logon", "Left", "Idle", "Doing");
  for (const Row& r : rows) {
    if (r.state == Row::kStale) {
      std::printf("%4d  (stale socket of a door that died: removed)\n", r.node);
    } else if (r.state == Row::kSilent) {
      std::printf("%4d  (not answering)\n", r.node);
    } else {
      const monitor::Info& n = r.info;
      std::string name = printable(n.caller);
      std::printf("%4d  %-30s %-8s %5d %5d  %s\n", r.node, name.c_str(),
                  printable(n.logon_time).c_str(), n.minutes_left, n.idle_seconds,
                  monitor::activity_name(n.activity));
    }
  }
  return 0;
}

}  // namespace vormica::cli
