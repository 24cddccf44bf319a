// The drop-file readers on arbitrary bytes. The first input byte picks the reader (and the
// PCBOARD.SYS layout or the RBBS node; 250 to 253 DOOR.SYS or DOOR32.SYS, 254 and 255
// BBSDEV.DRP); the rest is the
// drop file. After reading, the door
// opens the session and leaves at the menu, so what the reader stored is used too.
#include "common.h"
#include "door/door.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vormica;
  if (size < 1) return 0;
  unsigned sel = data[0];
  std::string file = fuzz::bytes(data + 1, size - 1);
  static const char* kNames[] = {"PCBOARD.SYS", "PCBOARD.SYS", "MESSAGES", "CALLINFO.BBS",
                                 "DORINFO1.DEF"};
  const char* name = sel >= 254   ? "BBSDEV.DRP"
                     : sel >= 250 ? (sel & 1 ? "DOOR32.SYS" : "DOOR.SYS")
                                  : kNames[sel % 5];
  testing::FakeWorld w;
  fuzz::quick(w);
  w.standard_setup();
  w.files.put("DOOR.DEF", std::string("Jane\r\nSysop\r\n") + name + "\r\nCOM1\r\nBoard\r\n5\r\n60\r\n");
  w.files.put(name, file);
  std::string cmd;
  if (sel < 250 && sel % 5 == 1) cmd = "/P=14";
  if (sel < 250 && sel % 5 == 2) cmd = std::to_string(sel / 5);  // the node picks the RBBS record
  w.command_line = cmd;
  w.script.line("N\r\rD\r");
  fuzz::run(w);
  return 0;
}
