#include "platform/linux_mounts.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vormica {
namespace {

// The table writes blanks, tabs, newlines and backslashes in names as \ and three octal digits.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::all_of(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool under(const std::string& dir, const std::string& mount_point) {
  if (mount_point == "/") return !dir.empty() && dir[0] == '/';
  return dir.compare(0, mount_point.size(), mount_point) == 0 &&
         (dir.size() == mount_point.size() || dir[mount_point.size()] == '/');
}

bool has_option(const std::string& options, const std::string& name) {
  std::stringstream in(options);
  for (std::string o; std::getline(in, o, ',');)
    if (o == name) return true;
  return false;
}

std::string option_value(const std::string& options, const std::string& name) {
  std::stringstream in(options);
  for (std::string o; std::getline(in, o, ',');)
    if (o.rfind(name + "=", 0) == 0) return o.substr(name.size() + 1);
  return "";
}

void check_gluster(DirectoryFileSystem& fs, const GlusterLook& look) {
  GlusterMount m = look ? look(fs.mount_point) : GlusterMount{};
  if (!m.translators) {
    fs.warnings.push_back(
        "the GlusterFS volume's translators could not be read (" + fs.mount_point +
        "/.meta): make sure performance.quick-read, performance.stat-prefetch and "
        "performance.open-behind are off");
  } else {
    auto loaded = [&](std::string_view suffix) {
      return std::any_of(m.translators->begin(), m.translators->end(), [&](const std::string& n) {
        return n.size() > suffix.size() &&
               n.compare(n.size() - suffix.size(), std::string::npos, suffix) == 0;
      });
    };
    if (loaded("-quick-read"))
      fs.warnings.push_back(
          "the GlusterFS volume caches file contents (quick-read): set performance.quick-read off");
    if (loaded("-md-cache"))
      fs.warnings.push_back(
          "the GlusterFS volume caches file sizes (md-cache): set performance.stat-prefetch off");
    if (loaded("-open-behind"))
      fs.warnings.push_back(
          "the GlusterFS volume delays opens (open-behind): set performance.open-behind off");
  }
  if (!m.client_args) {
    fs.warnings.push_back(
        "the GlusterFS client of " + fs.mount_point +
        " was not found: make sure it is mounted with attribute-timeout=0,entry-timeout=0");
    return;
  }
  for (const char* o : {"attribute-timeout", "entry-timeout"}) {
    std::string want = std::string("--") + o + "=0";
    bool set = std::any_of(m.client_args->begin(), m.client_args->end(), [&](const std::string& a) {
      return a == want || a == want + ".000000";
    });
    if (!set) fs.warnings.push_back(std::string("the GlusterFS mount lacks ") + o + "=0");
  }
}

void check_nfs(DirectoryFileSystem& fs) {
  if (has_option(fs.options, "nolock"))
    fs.warnings.push_back("the NFS mount has nolock: locks are not shared between machines");
  std::string local = option_value(fs.options, "local_lock");
  if (local == "flock" || local == "all")
    fs.warnings.push_back("the NFS mount has local_lock=" + local +
                          ": flock locks are not shared between machines");
  if (has_option(fs.options, "nocto"))
    fs.warnings.push_back(
        "the NFS mount has nocto: a file opened on one machine may not show what another wrote");
}

}  // namespace

DirectoryFileSystem describe_file_system(const std::string& real_dir, std::string_view mountinfo,
                                         const GlusterLook& look) {
  DirectoryFileSystem best;
  std::istringstream in{std::string(mountinfo)};
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string x; f >> x;) w.push_back(x);
    auto dash = std::find(w.begin(), w.end(), "-");
    if (w.size() < 6 || dash == w.end() || w.end() - dash < 3) continue;
    std::string mount_point = unescape(w[4]);
    if (!under(real_dir, mount_point)) continue;
    // The last of the mounts covering the directory with the longest mount point is the one
    // seen there (a later mount on the same point hides the earlier).
    if (!best.mount_point.empty() && mount_point.size() < best.mount_point.size()) continue;
    best.mount_point = mount_point;
    best.type = unescape(dash[1]);
    best.source = unescape(dash[2]);
    best.options = w[5] + "," + unescape(dash[3]);
  }
  best.shared = best.type == "fuse.glusterfs" || best.type == "nfs" || best.type == "nfs4";
  if (best.type == "fuse.glusterfs") check_gluster(best, look);
  if (best.type == "nfs" || best.type == "nfs4") check_nfs(best);
  if (best.mount_point.empty())
    best.warnings.push_back("the directory is in no mount of the mount table");
  return best;
}

DirectoryFileSystem describe_file_system(const std::string& dir) {
  char real[PATH_MAX];
  std::string path = realpath(dir.c_str(), real) ? std::string(real) : dir;
  std::ifstream table("/proc/self/mountinfo");
  std::stringstream text;
  text << table.rdbuf();
  return describe_file_system(path, text.str(), [](const std::string& mount_point) {
    GlusterMount m;
    if (DIR* d = opendir((mount_point + "/.meta/graphs/active").c_str())) {
      m.translators.emplace();
      while (dirent* e = readdir(d)) m.translators->push_back(e->d_name);
      closedir(d);
    }
    // The client is the glusterfs process whose last argument is the mount point.
    if (DIR* procs = opendir("/proc")) {
      while (dirent* e = readdir(procs)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string a; std::getline(f, a, '\0');) args.push_back(a);
        if (args.size() < 2 || args.back() != mount_point) continue;
        std::string prog = args[0].substr(args[0].rfind('/') + 1);
        if (prog != "glusterfs") continue;
        m.client_args = std::move(args);
        break;
      }
      closedir(procs);
    }
    return m;
  });
}

}  // namespace vormica
