// `vormica backup [-C DIR] DEST`: copies the door's files into DEST while doors run, each
// file whole as one writer left it: under the lock the doors' writers take, after finishing
// a rewrite a killed door left stored beside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "cli/nodes.h"
#include "door/door.h"
#include "platform/linux_callers_store.h"
#include "platform/linux_files.h"
#include "platform/linux_process.h"

namespace vormica::cli {

namespace {

enum BackupStatus : int {
  kBackupDone = 0,
  kBackupIncomplete = 1,  // some file could not be copied (each said)
  kBackupUsage = 2,
  kBackupNoPlace = 3,  // the directory or DEST could not be used
};

bool ends_with_ignoring_case(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && equal_ignoring_case(s.substr(s.size() - end.size()), end);
}

// The door's own files among a directory's names: the profile files, the call logs (the
// refused calls' too), the callers data (and a first-format file taken over), DOOR.DEF and
// ERRORS.DOR with its old copy (a stored rewrite or a copy set aside is none).
bool door_file(const std::string& n) {
  return ends_with_ignoring_case(n, ".DAT") || n == kCallLogName ||
         n.rfind("vormica.log.", 0) == 0 || n == kRefusedLogName ||
         n.rfind("vormica.refused.log.", 0) == 0 || n == kFirstFormatFile || n == kTakenOverFile ||
         equal_ignoring_case(n, "DOOR.DEF") || equal_ignoring_case(n, "ERRORS.DOR") ||
         equal_ignoring_case(n, "ERRORS.DOR.1");
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Backup {
  int copied = 0, failed = 0;
  uint64_t bytes = 0;

  void say_failure(const std::string& shown, const std::string& why) {
    std::fprintf(stderr, "vormica backup: %s not copied: %s\n", printable(shown).c_str(),
                 printable(why).c_str());
    ++failed;
  }

  // Copies `name` of `files`' directory to `name` in `dest`: into a new file there, renamed
  // over the old copy once whole and on the disk, with the source's mode and times.
  void copy_file(LinuxFileSystem& files, const std::string& name, int dest,
                 const std::string& shown) {
    const std::string part = name + ".part";
    unlinkat(dest, part.c_str(), 0);
    int out =
        openat(dest, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
      return say_failure(shown, std::string("in the destination: ") + std::strerror(errno));
    uint64_t at = 0;
    std::string why;
    try {
      struct stat st = files.copy_whole(name, [&](std::string_view chunk) {
        size_t done = 0;
        while (done < chunk.size()) {
          ssize_t w =
              pwrite(out, chunk.data() + done, chunk.size() - done, static_cast<off_t>(at + done));
          if (w <= 0 && errno == EINTR) continue;
          if (w <= 0)
            throw Failure(kDiskFull, std::string("in the destination: ") + std::strerror(errno));
          done += static_cast<size_t>(w);
        }
        at += chunk.size();
      });
      timespec times[2] = {st.st_atim, st.st_mtim};
      if (fchmod(out, st.st_mode & 0777) != 0 || futimens(out, times) != 0 || fsync(out) != 0 ||
          renameat(dest, part.c_str(), dest, name.c_str()) != 0)
        why = std::string("in the destination: ") + std::strerror(errno);
    } catch (const Failure& f) {
      why = f.code == kPermissionDenied && std::strstr(f.what(), "locked")
                ? "its lock was held by another process past 10 s: try again"
                : f.what();
    }
    ::close(out);
    if (!why.empty()) {
      unlinkat(dest, part.c_str(), 0);
      return say_failure(shown, why);
    }
    ++copied;
    bytes += at;
  }

  // Copies the regular files of `dir` and of the directories below it; a link or anything
  // else that is not a plain file or a directory is passed over, and said.
  void copy_tree(const std::string& dir, int dest, const std::string& shown) {
    LinuxFileSystem files(dir);
    for (const std::string& n : names_in(dir)) {
      const std::string path = dir + "/" + n, at = shown + "/" + n;
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        copy_dir(path, dest, n, at);
      } else if (S_ISREG(st.st_mode)) {
        if (n.find(".NEW") != std::string::npos || ends_with_ignoring_case(n, ".TMP")) continue;
        copy_file(files, n, dest, at);
      } else {
        say_failure(at, "not a plain file");
      }
    }
  }

  void copy_dir(const std::string& path, int dest, const std::string& n, const std::string& shown) {
    if (mkdirat(dest, n.c_str(), 0700) != 0 && errno != EEXIST)
      return say_failure(shown, std::string("in the destination: ") + std::strerror(errno));
    int sub = openat(dest, n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (sub < 0)
      return say_failure(shown, std::string("in the destination: ") + std::strerror(errno));
    try {
      copy_tree(path, sub, shown);
    } catch (const Failure& f) {
      say_failure(shown, f.what());
    }
    ::close(sub);
  }
};

CommandResult usage() { return {kBackupUsage, "usage: vormica backup [-C DIR] DEST"}; }

}  // namespace

CommandResult run_backup(int argc, char** argv) {
  std::string dir = ".", dest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-C" && i + 1 < argc) dir = argv[++i];
    else if (dest.empty() && !a.empty() && a.rfind("-", 0) != 0) dest = a;
    else return usage();
  }
  if (dest.empty()) return usage();
  // DEST is taken from where the command was started; the door's files from DIR.
  int start = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string why;
  if (!change_directory(dir, why))
    return {kBackupNoPlace, "vormica backup: " + printable(dir) + ": " + why};
  int dest_fd = -1;
  if (start >= 0) {
    if (mkdirat(start, dest.c_str(), 0700) != 0 && errno != EEXIST) why = std::strerror(errno);
    dest_fd = openat(start, dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest_fd < 0 && why.empty()) why = std::strerror(errno);
    ::close(start);
  }
  if (dest_fd < 0) return {kBackupNoPlace, "vormica backup: " + printable(dest) + ": " + why};
  struct stat here {
  }, there{};
  if (stat(".", &here) == 0 && fstat(dest_fd, &there) == 0 && here.st_dev == there.st_dev &&
      here.st_ino == there.st_ino) {
    ::close(dest_fd);
    return {kBackupUsage, "vormica backup: DEST is the door's directory itself"};
  }

  Backup b;
  try {
    LinuxFileSystem files;
    for (const std::string& n : names_in(".")) {
      struct stat st {};
      if (lstat(n.c_str(), &st) != 0) continue;
      if (n == kCallersStoreDir && S_ISDIR(st.st_mode)) {
        b.copy_dir(n, dest_fd, n, n);
      } else if (door_file(n)) {
        if (S_ISREG(st.st_mode)) b.copy_file(files, n, dest_fd, n);
        else b.say_failure(n, "not a plain file (a link is not followed)");
      }
    }
  } catch (const Failure& f) {
    ::close(dest_fd);
    return {kBackupNoPlace, std::string("vormica backup: ") + f.what()};
  }
  fsync(dest_fd);
  ::close(dest_fd);
  std::printf("Copied %d file%s (%llu bytes) to %s.\n", b.copied, b.copied == 1 ? "" : "s",
              static_cast<unsigned long long>(b.bytes), printable(dest).c_str());
  if (b.failed > 0)
    return {kBackupIncomplete, "vormica backup: " + std::to_string(b.failed) + " file" +
                                   (b.failed == 1 ? "" : "s") + " not copied (above)"};
  return {kBackupDone, ""};
}

}  // namespace vormica::cli
