// Two doors registering one name at once: the first to finish wins, the other caller is told
// and asked for a name again, and the name then asks for the winner's password.
#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

namespace vormica_e2e {
namespace {

const char kAskName[] = "ENTER YOUR FIRST AND LAST NAME: ";

TEST(CallersRace, TwoDoorsRegisteringOneNameHaveOneWinner) {
  ScratchDir dir;
  dir.write("DOOR.DEF", Board::door_def("SIGNIN"));
  CallerLine first, second;
  auto start = [&](CallerLine& line, const char* node) {
    auto env =
        environment_with({{"VORMICA_COM1", line.slave_path()}, {"VORMICA_TELNET", std::nullopt}});
    return std::make_unique<Child>(std::vector<std::string>{door_binary(), node}, dir.path(), env);
  };
  auto a = start(first, "1");
  auto b = start(second, "2");
  // Both find the name free and choose a password.
  for (CallerLine* line : {&first, &second}) {
    caller_through(*line, kAskName);
    line->send("pat doe\r");
    caller_through(*line, "NEW PASSWORD: ");
  }
  first.send("first-password\r");
  caller_through(first, "PASSWORD AGAIN: ");
  second.send("second-password\r");
  caller_through(second, "PASSWORD AGAIN: ");
  first.send("first-password\r");
  caller_through(first, "(Y/N)? ");
  second.send("second-password\r");
  caller_through(second, "Try again: that name was registered a moment ago.");
  caller_through(second, kAskName);
  second.send("PAT DOE\r");
  caller_through(second, "PASSWORD: ");
  second.send("first-password\r");
  caller_through(second, "(Y/N)? ");
  for (CallerLine* line : {&first, &second}) line->hang_up();
  for (auto* door : {a.get(), b.get()}) {
    auto status = door->wait(milliseconds(5000));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << door->err();
  }
  auto listed = run_command({door_binary(), "callers", "-C", dir.path()});
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("  Pat Doe\n"), std::string::npos) << *listed;
  EXPECT_EQ(listed->find("Pat Doe"), listed->rfind("Pat Doe"));
}

}  // namespace
}  // namespace vormica_e2e
