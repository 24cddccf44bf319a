// DOOR.DEF and the command line from arbitrary bytes: the first line of the input (up to a
// NUL) is the command line, the rest is DOOR.DEF. The drop file is a valid DORINFO1.DEF.
#include <cstring>

#include "common.h"
#include "door/door.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vormica;
  std::string in = fuzz::bytes(data, size);
  size_t cut = in.find('\0');
  std::string cmd = cut == std::string::npos ? "" : in.substr(0, cut);
  std::string def = cut == std::string::npos ? in : in.substr(cut + 1);
  testing::FakeWorld w;
  fuzz::quick(w);
  w.standard_setup();
  w.files.put("DOOR.DEF", def);
  w.command_line = cmd;
  w.script.line("N\r\rD\r");
  fuzz::run(w);
  return 0;
}
