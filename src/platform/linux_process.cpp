#include "platform/linux_process.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vormica {

bool change_directory(const std::string& dir, std::string& why) {
  if (chdir(dir.c_str()) == 0) return true;
  why = std::strerror(errno);
  return false;
}

bool act_as_owner_of(const char* file, std::string& why) {
  if (geteuid() != 0) return true;
  struct stat st {};
  if (lstat(file, &st) != 0 && stat(".", &st) != 0) return true;
  if (st.st_uid == 0) return true;
  if (setgroups(0, nullptr) == 0 && setgid(st.st_gid) == 0 && setuid(st.st_uid) == 0) return true;
  why = std::strerror(errno);
  return false;
}

}  // namespace vormica
