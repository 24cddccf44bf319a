// The call log of real doors: two nodes that end at the same instant leave two whole lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace vormica_e2e {
namespace {

TEST(CallLogDoors, TwoNodesEndingAtOnceLeaveTwoWholeLines) {
  ScratchDir dir("vormica-calllog");
  dir.write("DOOR.DEF", Board::door_def("DOOR.SYS", "STDIO"));
  std::string door_sys;
  for (int n = 1; n <= 20; ++n)
    door_sys += (n == 1 ? "COM1:" : n == 2 ? "2400" : n == 10 ? "JOHN SMITH" : "x") + std::string("\r\n");
  dir.write("DOOR.SYS", door_sys);
  for (int round = 0; round < 5; ++round) {
    // Standard input /dev/null: each door's caller is gone at once, so both end together.
    Child a({door_binary(), "1"}, dir.path(), environment_with({}));
    Child b({door_binary(), "2"}, dir.path(), environment_with({}));
    EXPECT_EQ(a.wait().value_or(-1), 0);
    EXPECT_EQ(b.wait().value_or(-1), 0);
    // Headless, each door's standard error ends with its own line.
    EXPECT_NE(a.err().find(" node=1 caller=\"JOHN SMITH\" drop=\"DOOR.SYS\" line=\"stdio\" "), std::string::npos)
        << a.err();
  }
  std::string log = dir.read("vormica.log").value_or("");
  std::vector<std::string> lines;
  for (size_t from = 0, at; (at = log.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(log.substr(from, at - from));
  ASSERT_EQ(lines.size(), 10u) << log;
  int node1 = 0;
  for (const std::string& l : lines) {
    EXPECT_NE(l.find(" ended=hang-up status=0 charset=CP437 charset_from=\"default\" rows="), std::string::npos) << l;
    EXPECT_TRUE(l.ends_with("\"")) << l;  // the last field, size_from, whole
    EXPECT_EQ(l.find(" caller=", 1), l.find(" caller=")) << l;  // one record per line
    node1 += l.find(" node=1 ") != std::string::npos;
  }
  EXPECT_EQ(node1, 5);
}

}  // namespace
}  // namespace vormica_e2e
