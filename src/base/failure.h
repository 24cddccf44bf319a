// Failures and the door's ends travel as exceptions up to the one trap in the session runner.
#pragma once

#include <stdexcept>
#include <string>

namespace vormica {

// Failure codes. 53 and 57 have fixed meanings; the rest follow the classic BASIC numbering.
enum FailureCode : int {
  kBadFileName = 52,  // a name the file system cannot take (slash, NUL, empty)
  kFileNotFound = 53,
  kDeviceIo = 57,  // device input/output error on the caller's line
  kDiskFull = 61,
  kTooManyFiles = 67,     // the process or the system has no descriptor left
  kInputPastEnd = 62,     // a file ended before the value or line wanted
  kBadFileNameLong = 64,  // a name too long for the file system
  kPermissionDenied = 70,
  kDeviceUnavailable = 68,  // the caller's line cannot be opened or set up
  kPathFileAccess = 75,     // the entry exists but cannot be used so (a directory, a busy file)
  kPathNotFound = 76,
  kIllegalFunctionCall = 5,  // a value that cannot be used (a caller's name with no blank)
  kOutOfMemory = 7,
};

// A failure of a step, carrying its code to the error trap.
struct Failure : std::runtime_error {
  int code;
  // What failed, in plain words for the sysop, where a start-up failure is not in reading the
  // drop file (the line, the caller's name, the drop file's path): the second line of the
  // start-up message. Empty otherwise.
  std::string plain;
  explicit Failure(int c, const std::string& what = "") : std::runtime_error(what), code(c) {}
};

// A failure whose text is also its plain words for the sysop.
inline Failure plain_failure(int code, const std::string& text) {
  Failure f(code, text);
  f.plain = text;
  return f;
}

// Maps an errno value to a failure code.
int failure_code_for_errno(int err);

// How a call ended, for the call log: every DoorEnd says which of these it is.
enum class CallEnd {
  kUnknown,
  kQuit,           // the caller chose D
  kHangup,         // the carrier was lost (a hang-up, SIGHUP, a line that took no output)
  kTimeUp,         // the time allowance ran out
  kInactivity,     // no key for the inactivity limit
  kSignal,         // SIGTERM or SIGINT
  kSysopHangup,    // the sysop hung the caller up
  kSigninRefused,  // the sign-in ended the call (wrong passwords, an address that must wait)
  kSigninTimeUp,   // the caller did not sign in within the sign-in's time
  kAddressBusy,    // the caller's address held every node it may hold
  kNodesBusy,      // every node was taken
  kStartFailure,   // start-up failed
  kFailure,        // a failure logged to ERRORS.DOR
};

// The door ends: unwinds to main, which restores the terminal and returns `status`.
struct DoorEnd {
  int status;
  CallEnd how = CallEnd::kUnknown;
};

// Exit statuses.
enum ExitStatus : int {
  kExitNormal = 0,         // menu choice D, a lost carrier, time or inactivity limits
  kExitStartFailure = 1,   // DOOR.DEF or the drop file could not be read, or the line not opened
  kExitLoggedFailure = 2,  // any other failure, logged to ERRORS.DOR
  kExitNodesBusy = 3,      // every node number was taken: the caller was told to call back
};

}  // namespace vormica
