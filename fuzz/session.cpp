// A whole session driven by arbitrary caller bytes: the color offer, the splash, the menu,
// the questionnaire, the viewer (a profile file exists to list) and the more-prompt. The
// input's length picks the caller's character set (CP437, UTF-8 or US-ASCII), so that the
// caller's bytes go through each decoding.
#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vormica;
  testing::FakeWorld w;
  fuzz::quick(w);
  w.standard_setup("JOHN", "SMITH", "COM1", /*graphics=*/0);
  std::string block;
  for (int i = 0; i < 16; ++i) block += "Line " + std::to_string(i) + " of a profile\r\n";
  std::string file;
  for (int i = 0; i < 3; ++i) file += block;  // 48 lines: the more-prompt comes
  w.files.put("JONES.DAT", file);
  static const char* kCharsets[] = {"", "/E=utf-8", "/E=us-ascii"};
  w.command_line = kCharsets[size % 3];
  w.script.line(fuzz::bytes(data, size));
  fuzz::run(w);
  // A profile file only ever grows by whole 16-line blocks.
  if (const std::string* f = w.files.find("SMITH.DAT")) {
    size_t lines = 0;
    for (size_t i = 0; i + 1 < f->size(); ++i)
      if ((*f)[i] == '\r' && (*f)[i + 1] == '\n') ++lines;
    if (lines % 16 != 0) __builtin_trap();
  }
  return 0;
}
