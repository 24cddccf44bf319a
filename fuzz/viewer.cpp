// The viewer reading an arbitrary profile file: the caller asks for B, names JONES, and
// answers every more-prompt with Enter.
#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vormica;
  testing::FakeWorld w;
  fuzz::quick(w);
  w.standard_setup();
  w.files.put("JONES.DAT", fuzz::bytes(data, size));
  std::string enters(64, '\r');
  w.script.line("\rB\rJONES\r" + enters + "D\r");
  fuzz::run(w);
  return 0;
}
