#include "platform/files.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/failure.h"

namespace vormica {

void FileSystem::lock_wait(int fd, int timeout_ms) {
  if (lock_wait_) {
    lock_wait_(fd, timeout_ms);
    return;
  }
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, timeout_ms);
}

void FileSystem::notice(const std::string& line) {
  if (notice_) {
    notice_(line);
    return;
  }
  std::fprintf(stderr, "vormica: %s\n", line.c_str());
  std::fflush(stderr);
}

void check_plain_name(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    throw Failure(kBadFileName, "bad file name");
}

int LineReader::get() {
  if (pending_ != -2) {
    int c = pending_;
    pending_ = -2;
    return c;
  }
  if (pos_ == len_) {
    if (eof_) return -1;
    if (every_megabyte_ && read_since_check_ >= (1u << 20)) {
      read_since_check_ = 0;
      every_megabyte_();
    }
    len_ = f_.read(buf_, sizeof buf_);
    read_since_check_ += len_;
    pos_ = 0;
    if (len_ == 0) {
      eof_ = true;
      return -1;
    }
  }
  return static_cast<unsigned char>(buf_[pos_++]);
}

bool LineReader::next(std::string& line) {
  line.clear();
  int c = get();
  if (c < 0) return false;
  while (c >= 0) {
    if (c == '\r') {
      int n = get();
      if (n != '\n' && n >= 0) pending_ = n;
      return true;
    }
    if (c == '\n') return true;
    if (line.size() < max_) line.push_back(static_cast<char>(c));
    // The rest of the line already read goes over in one piece: its end is looked for only
    // as far as the line goes, whichever byte ends it.
    const char* from = buf_ + pos_;
    const char* to = buf_ + len_;
    const char* end = from;
    while (end != to && *end != '\r' && *end != '\n') ++end;
    size_t span = static_cast<size_t>(end - from);
    if (line.size() < max_) line.append(from, std::min(span, max_ - line.size()));
    pos_ += span;
    c = get();
  }
  return true;
}

}  // namespace vormica
