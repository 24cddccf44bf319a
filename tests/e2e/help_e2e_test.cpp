// --help as the sysop reads it: every command with what it takes, each claim of it true.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "node_run.h"

namespace vormica_nodes {
namespace {

TEST(Help, NamesEveryCommandAndWhatItTakes) {
  Outcome help = door_command({"--help"});
  ASSERT_EQ(help.status, 0);
  std::istringstream lines(help.out);
  std::string dir_option;  // the -C line and its continuation
  for (std::string l; std::getline(lines, l);) {
    EXPECT_LE(l.size(), 80u) << l;
    if (l.rfind("  -C DIR", 0) == 0) dir_option = l;
    else if (!dir_option.empty() && dir_option.find('\n') == std::string::npos &&
             l.rfind("                ", 0) == 0)
      dir_option += "\n" + l;
  }
  ASSERT_FALSE(dir_option.empty()) << help.out;
  EXPECT_NE(help.out.find("SIGNIN"), std::string::npos) << "the sign-in is not described";

  // Each command's usage line, -C said for it, and -C taken by it before and after its name
  // (an empty directory is not a door's: no usage error, status 1, or 0 for callers' list).
  Scratch empty;
  for (const std::string cmd : {"who", "monitor", "callers", "check"}) {
    SCOPED_TRACE(cmd);
    EXPECT_NE(help.out.find("\n       vormica [-C DIR] " + cmd), std::string::npos);
    EXPECT_NE(dir_option.find(cmd), std::string::npos) << dir_option;
    for (const auto& args : {std::vector<std::string>{"-C", empty.work, cmd},
                             std::vector<std::string>{cmd, "-C", empty.work}}) {
      Outcome r = door_command(args);
      EXPECT_NE(r.status, 2) << r.err;
      EXPECT_EQ(r.err.find("usage"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace vormica_nodes
