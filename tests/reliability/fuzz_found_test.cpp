// Faults the fuzz targets found, kept as ordinary cases over the fakes.
#include <gtest/gtest.h>

#include <string>

#include "support/fakes.h"

namespace {

using vormica::testing::FakeWorld;

std::string lines(std::initializer_list<std::string> ls) {
  std::string t;
  for (const auto& l : ls) t += l + "\r\n";
  return t;
}

// CALLINFO.BBS with `speed` on line 31.
std::string callinfo(const std::string& speed) {
  std::string t = lines({"JOHN SMITH", "1", "Somewhere", "", "", "COLOR"});
  for (int i = 7; i <= 26; ++i) t += "\r\n";
  return t + lines({"8", "REMOTE", "", "", speed});
}

// A line speed too large for any integer type reached the line opener through an undefined
// float-to-integer conversion.
TEST(FuzzFound, HugeLineSpeedInTheDropFile) {
  struct Case {
    std::string speed;
    long baud;
  } cases[] = {
      {"1222222222222222222222222222", 2147483647},
      {"99999999999", 2147483647},
      {"2400", 2400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    FakeWorld w;
    w.files.put("DOOR.DEF", "Jane\r\nSysop\r\nCALLINFO.BBS\r\nCOM1\r\nBoard\r\n5\r\n60\r\n");
    w.files.put("CALLINFO.BBS", callinfo(c.speed));
    w.script.line("\rD\r");
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.lines.last_settings.baud, c.baud);
  }
}

}  // namespace
