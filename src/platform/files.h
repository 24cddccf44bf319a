// The door's files: DOS-like names in the working directory (or a drop file's directory).
//
// Names match without regard to ASCII letter case: an existing entry whose name equals the
// wanted one ignoring case is used; a new file is created with its name in capitals. Only the
// last component of a path is matched so; a name holding NUL, or (for working-directory names)
// a slash, is a bad file name. Every failure is thrown as Failure with its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"

namespace vormica {

// A file open for reading.
class InFile {
 public:
  virtual ~InFile() = default;
  // Reads up to n bytes at the current position; 0 at end of file.
  virtual size_t read(char* buf, size_t n) = 0;
  // Reads up to n bytes at byte offset `at` without moving the position; short past the end.
  virtual size_t read_at(uint64_t at, char* buf, size_t n) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading. `path` may hold directories (a drop file); its last
  // component is matched without regard to case. A working-directory file is read whole as
  // one writer left it: a stored rewrite beside it is finished first, and a file no larger
  // than the rewrite limit is read at once under a shared lock (waited for as append's).
  virtual std::unique_ptr<InFile> open_read(std::string_view path) = 0;
  // Appends `bytes` to a working-directory file, creating it when missing, as one whole:
  // under an exclusive advisory lock, in one write; on any failure the file is cut back to
  // its old length (and a file this call created is removed) before the Failure is thrown.
  // Empty `bytes` only creates the file.
  virtual void append(std::string_view name, std::string_view bytes) = 0;
  // Appends `bytes` to a working-directory file, whole, under the lock append takes, in one
  // write, keeping at most `kept` (1 or more) old copies: when the file holds something and
  // would pass `limit` bytes with them, under that lock NAME.kept-1 becomes NAME.kept (the
  // oldest is dropped), ..., NAME.1 becomes NAME.2, the file becomes NAME.1, and the bytes
  // start a new file. `exact`: the file is named exactly `name` (made so); otherwise it is
  // found without regard to case and made in capitals, as append does. Failures as append's.
  virtual void append_rotating(std::string_view name, std::string_view bytes, uint64_t limit,
                               int kept, bool exact) = 0;
  // The size in bytes of a working-directory file; 0 when it is missing.
  virtual uint64_t file_size(std::string_view name) = 0;
  // Deletes a working-directory file, under the same lock as append; a missing file is
  // Failure(kFileNotFound).
  virtual void remove(std::string_view name) = 0;

  // What a rewrite keeps of a file: reads the old content from `old` and hands what stays to
  // `keep`, in order. Returns false to leave the file as it was.
  using Rewrite =
      std::function<bool(InFile& old, const std::function<void(std::string_view)>& keep)>;
  // Rewrites a working-directory file as one whole, under the exclusive lock `append` takes.
  // The file keeps its identity (it is written in place, never renamed or removed), so nodes
  // on other machines sharing the directory never hold or read a file that has been replaced.
  // What `filter` keeps is first stored whole beside it (NAME.NEW), with what it replaces;
  // a door killed while writing it in place leaves that copy, and the next door to lock the
  // file (or to read it) finishes the rewrite before anything else, so the file is whole old
  // or whole new. A stored copy is applied only when it is the door's user's own plain file,
  // whole, and made for the file as it is now; any other is set aside and said through the
  // notice. A file left empty stays, empty. True when the file was changed. A missing file is
  // Failure(kFileNotFound); on any failure the file stays as it was.
  virtual bool rewrite(std::string_view name, const Rewrite& filter) = 0;
  // As rewrite, for a file only the door's user may read (the callers file): a missing file
  // is read as empty and made, and the file is mode 0600 whatever it was. A file this call
  // made is removed again when `filter` keeps nothing or leaves it as it was, or on a failure.
  // A file of another user's, or with more than one name, is refused (kPathFileAccess).
  virtual bool rewrite_private(std::string_view name, const Rewrite& filter) = 0;

  // A line for the sysop about a file the door would not use and left alone or set aside (a
  // stored rewrite it does not apply), said once per file and process, after the lock is
  // given back. Without one the line goes to standard error.
  using Notice = std::function<void(const std::string& line)>;
  void set_notice(Notice notice) { notice_ = std::move(notice); }

  // The lock append, remove and rewrite take is waited for a bounded time; a lock another
  // holds past it is Failure(kPermissionDenied), the file unchanged. The lock is taken as soon
  // as it is free. While waiting, `wait(fd, timeout_ms)` is called again and again: it blocks
  // until `fd` is readable (the lock is there), timeout_ms (at most 100) has passed or a signal
  // arrived, serving whatever the door serves while it waits; what it throws ends the wait
  // (the door ending on a signal or a hang-up). Without one, the wait only polls `fd`.
  using LockWait = std::function<void(int fd, int timeout_ms)>;
  void set_lock_wait(LockWait wait) { lock_wait_ = std::move(wait); }

 protected:
  void lock_wait(int fd, int timeout_ms);
  void notice(const std::string& line);

 private:
  LockWait lock_wait_;
  Notice notice_;
};

// Throws Failure(kBadFileName) unless `name` can be a working-directory file name:
// not empty, no slash, no NUL.
void check_plain_name(std::string_view name);

// Reads text lines from a file: a line ends at CR (an LF right after it belongs to the same
// end), or at a lone LF. Lines are capped at `max_line` bytes (the rest of an over-long line is
// dropped) so a hostile file cannot make memory grow. `every_megabyte`, when given, is called
// after each megabyte read (it may throw: a long line does not stop the door hearing signals).
class LineReader {
 public:
  explicit LineReader(InFile& f, size_t max_line = 65536, std::function<void()> every_megabyte = {})
      : f_(f), max_(max_line), every_megabyte_(std::move(every_megabyte)) {}
  // Reads the next line into `line`; false at end of file (no partial line is lost: a last
  // line without its end is returned).
  bool next(std::string& line);

 private:
  int get();
  InFile& f_;
  size_t max_;
  std::function<void()> every_megabyte_;
  uint64_t read_since_check_ = 0;
  char buf_[65536];  // a listing reads its file in few, large reads
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  int pending_ = -2;  // one byte pushed back; -2 none
};

}  // namespace vormica
