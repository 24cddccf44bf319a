#include "platform/linux_setup_facts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/failure.h"
#include "platform/linux_files.h"

namespace vormica {

EntryFacts LinuxSetupFacts::entry(const std::string& path, bool follow) {
  struct stat st {};
  EntryFacts f;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return f;
  f.exists = true;
  f.regular = S_ISREG(st.st_mode);
  f.directory = S_ISDIR(st.st_mode);
  f.char_device = S_ISCHR(st.st_mode);
  f.mode = static_cast<unsigned>(st.st_mode & 07777);
  f.owner = st.st_uid;
  f.size = static_cast<long long>(st.st_size);
  return f;
}

std::optional<std::string> LinuxSetupFacts::find_ignoring_case(const std::string& name) {
  return find_entry_ignoring_case(AT_FDCWD, name);
}

bool LinuxSetupFacts::can_read_and_write(const std::string& path) {
  return access(path.c_str(), R_OK | W_OK) == 0;
}

unsigned LinuxSetupFacts::current_user() { return geteuid(); }

std::string LinuxSetupFacts::user_text(unsigned uid) {
  std::ifstream in("/etc/passwd");
  std::string line, name = "uid";
  while (std::getline(in, line)) {
    size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    size_t c = b == std::string::npos ? b : line.find(':', b + 1);
    if (c == std::string::npos) continue;
    if (line.substr(b + 1, c - b - 1) == std::to_string(uid)) {
      name = line.substr(0, a);
      break;
    }
  }
  return name + " (uid " + std::to_string(uid) + ")";
}

std::optional<ProbeFailure> LinuxSetupFacts::probe_directory() {
  std::string a = ".vormica-check-" + std::to_string(getpid()) + ".tmp";
  std::string b = ".vormica-check-" + std::to_string(getpid()) + ".new";
  const char* failed = nullptr;
  int err = 0;
  int fd = open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    failed = "create";
    err = errno;
  } else {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) failed = "lock", err = errno;
    else if (write(fd, "x", 1) != 1 || fsync(fd) != 0)
      failed = "write", err = errno ? errno : ENOSPC;
    close(fd);
    if (!failed && rename(a.c_str(), b.c_str()) != 0) failed = "rename", err = errno;
    unlink(failed ? a.c_str() : b.c_str());
  }
  if (!failed) return std::nullopt;
  return ProbeFailure{failed, std::strerror(err)};
}

std::optional<double> LinuxSetupFacts::free_bytes() {
  struct statvfs v {};
  if (statvfs(".", &v) != 0) return std::nullopt;
  return static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
}

void enter_directory(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) throw Failure(kPathNotFound, std::strerror(errno));
}

std::string working_directory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : ".";
}

}  // namespace vormica
