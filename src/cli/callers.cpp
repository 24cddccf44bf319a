// `vormica callers [-C DIR] [--remove NAME]`: the names registered at the sign-in, with the
// date of their last call, and the removal of one (a caller who forgot their password signs
// in again as new).
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "base/failure.h"
#include "cli/nodes.h"
#include "door/callers.h"
#include "door/door.h"
#include "platform/linux_callers_store.h"
#include "platform/linux_files.h"
#include "platform/linux_process.h"

namespace vormica::cli {

namespace {

enum CallersStatus : int {
  kCallersDone = 0,
  kCallersNoSuchName = 1,
  kCallersUsage = 2,
  kCallersFileFailed = 3,
};

std::string failure_words(const Failure& f) {
  switch (f.code) {
    case kPermissionDenied:
      return std::strstr(f.what(), "locked") ? "it is locked by another process: try again"
                                             : "permission denied";
    case kDiskFull: return "the disk is full";
    case kPathFileAccess: return "it is not a plain file";
    default: return f.what()[0] ? f.what() : "it cannot be used";
  }
}

CommandResult usage() { return {kCallersUsage, "usage: vormica callers [-C DIR] [--remove NAME]"}; }

}  // namespace

CommandResult run_callers(int argc, char** argv) {
  std::string dir = ".";
  bool remove = false;
  std::string name;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-C" && i + 1 < argc && !remove) {
      dir = argv[++i];
    } else if (a == "--remove" && !remove && i + 1 < argc) {
      remove = true;
      // The rest is the name, in one argument or several.
      for (++i; i < argc; ++i) name += (name.empty() ? "" : " ") + std::string(argv[i]);
    } else {
      return usage();
    }
  }
  std::string why;
  if (!change_directory(dir, why))
    return {kCallersFileFailed, "vormica callers: " + printable(dir) + ": " + why};
  // Run by root, the command acts as the user the callers' data belongs to.
  struct stat st {};
  const char* owned = lstat(kCallersStoreDir, &st) == 0 ? kCallersStoreDir : kCallersFile;
  if (!act_as_owner_of(owned, why))
    return {kCallersFileFailed,
            "vormica callers: cannot act as the user of " + std::string(owned) + ": " + why};
  try {
    LinuxCallerStore store;
    if (remove) {
      std::string wanted = signin_name(name);
      if (wanted.empty()) return usage();
      if (!store.remove(wanted))
        return {kCallersNoSuchName,
                "vormica callers: no caller is registered as " + printable(wanted)};
      std::printf("Removed %s: the next call under that name registers it again.\n",
                  printable(wanted).c_str());
      return {kCallersDone, ""};
    }
    // Streamed: the heading goes before the first record.
    bool any = false;
    store.for_each([&](const CallerRecord& e) {
      if (!any) std::printf("%-10s  %s\n", "Last call", "Name");
      any = true;
      std::printf("%-10s  %s\n", printable(e.last_call).c_str(), printable(e.name).c_str());
    });
    if (!any) std::printf("No caller has signed in.\n");
    return {kCallersDone, ""};
  } catch (const Failure& f) {
    return {kCallersFileFailed,
            "vormica callers: " + std::string(kCallersStoreDir) + ": " + failure_words(f)};
  }
}

}  // namespace vormica::cli
