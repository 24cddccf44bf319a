// The monitor protocol's reader and every decoder on arbitrary bytes. The first byte is the
// size of the pieces the stream is fed in (as a socket hands them over); every frame read is
// given to each decoder, and whatever one accepts must encode to a frame it accepts again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "monitor/protocol.h"

using namespace vormica;
using namespace vormica::monitor;

namespace {

Frame reparse(const std::string& bytes) {
  FrameReader r;
  Frame f;
  r.feed(bytes.data(), bytes.size());
  if (r.next(f) != FrameReader::kFrame) std::abort();
  return f;
}

void check(const Frame& f, ScreenModel& screen) {
  Hello h;
  if (decode_hello(f, h) && !decode_hello(reparse(encode_hello(h)), h)) std::abort();
  Welcome w;
  if (decode_welcome(f, w) && !decode_welcome(reparse(encode_welcome(w)), w)) std::abort();
  Role role;
  if (decode_role(f, role) && !decode_role(reparse(encode_role(role)), role)) std::abort();
  Key k;
  if (decode_key(f, k) && !decode_key(reparse(encode_key(k)), k)) std::abort();
  Info info;
  if (decode_info(f, info)) {
    Info again;
    if (!decode_info(reparse(encode_info(info)), again) || again.caller != info.caller ||
        again.minutes_left != info.minutes_left)
      std::abort();
  }
  std::string bye;
  if (decode_bye(f, bye) && !decode_bye(reparse(encode_bye(bye)), bye)) std::abort();
  ScreenModel before = screen;
  if (apply_screen(f, screen)) {
    // What a monitor now shows, sent again from nothing, gives the same screen.
    SentScreen sent;
    ScreenModel copy;
    if (!apply_screen(reparse(encode_screen_changes(screen, sent)), copy)) std::abort();
    for (int r = 1; r <= ScreenModel::kRows; ++r)
      for (int c = 1; c <= ScreenModel::kCols; ++c)
        if (!(copy.cell(r, c) == screen.cell(r, c))) std::abort();
  } else {
    for (int r = 1; r <= ScreenModel::kRows; ++r)
      for (int c = 1; c <= ScreenModel::kCols; ++c)
        if (!(before.cell(r, c) == screen.cell(r, c))) std::abort();  // untouched
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 64 + 1;
  FrameReader reader;
  ScreenModel screen;
  Frame f;
  for (size_t at = 1; at < size; at += piece) {
    size_t n = std::min(piece, size - at);
    reader.feed(reinterpret_cast<const char*>(data + at), n);
    for (;;) {
      FrameReader::Result r = reader.next(f);
      if (r == FrameReader::kNeedMore) break;
      if (r == FrameReader::kMalformed) return 0;
      if (f.body.size() + 1 > kMaxFrame) std::abort();
      check(f, screen);
    }
    // A reader never keeps more than one incomplete frame and what one feed brought.
    if (reader.buffered() > 4 + kMaxFrame + piece) std::abort();
  }
  return 0;
}
