// A door that finds the first format takes it over before the caller's sign-in, and says so
// in the call log and, headless, on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "e2e/e2e_util.h"
#include "platform/passwords.h"

namespace vormica_e2e {
namespace {

TEST(CallersTakeOver, TheDoorTakesTheFirstFormatOverAndTheCallerSignsIn) {
  ScratchDir dir;
  dir.write("DOOR.DEF", Board::door_def("SIGNIN"));
  dir.write("vormica.callers", "Bo\t" + vormica::hash_password("pw") + "\t1992-01-01\n");
  ASSERT_EQ(chmod(dir.file("vormica.callers").c_str(), 0600), 0);
  CallerLine line;
  auto env =
      environment_with({{"VORMICA_COM1", line.slave_path()}, {"VORMICA_TELNET", std::nullopt}});
  Child door({door_binary(), "1"}, dir.path(), env);
  caller_through(line, "ENTER YOUR FIRST AND LAST NAME: ");
  line.send("bo\r");
  caller_through(line, "PASSWORD: ");  // known: taken over before it was looked for
  line.send("pw\r");
  caller_through(line, "(Y/N)? ");
  line.hang_up();
  auto status = door.wait(milliseconds(5000));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << door.err();
  const std::string said =
      "callers: took over vormica.callers: 1 callers put in vormica.callers.d; the file is kept as "
      "vormica.callers.taken-over";
  EXPECT_NE(door.err().find(said + "\n"), std::string::npos) << door.err();
  const std::string log = dir.read("vormica.log").value_or("");
  EXPECT_NE(log.find(" " + said + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("caller=\"Bo\""), std::string::npos) << log;
  EXPECT_FALSE(dir.read("vormica.callers"));
  EXPECT_TRUE(dir.read("vormica.callers.d/names/BO BO"));
}

// A door waiting for another's take-over is still the caller's: a hang-up ends it, and the
// first format is left whole for the next door.
TEST(CallersTakeOver, AHangUpWhileAnotherDoorTakesOverEndsTheWait) {
  ScratchDir dir;
  dir.write("DOOR.DEF", Board::door_def("SIGNIN"));
  dir.write("vormica.callers", "Bo\t$y$x\t1992-01-01\n");
  ASSERT_EQ(chmod(dir.file("vormica.callers").c_str(), 0600), 0);
  int held = open(dir.file("vormica.callers").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // another door's take-over, as it were
  CallerLine line;
  auto env =
      environment_with({{"VORMICA_COM1", line.slave_path()}, {"VORMICA_TELNET", std::nullopt}});
  Child door({door_binary(), "1"}, dir.path(), env);
  caller_through(line, "ENTER YOUR FIRST AND LAST NAME: ");
  line.send("bo\r");
  line.settle();
  line.hang_up();
  auto status = door.wait(milliseconds(8000));
  close(held);
  ASSERT_TRUE(status) << "the door did not hear the hang-up while it waited";
  EXPECT_EQ(*status, 0) << door.err();
  // A call that never signed in is the refused calls' log's.
  EXPECT_NE(dir.read("vormica.refused.log").value_or("").find("ended=hang-up"), std::string::npos);
  EXPECT_EQ(dir.read("vormica.callers").value_or(""), "Bo\t$y$x\t1992-01-01\n");
  auto listed = run_command({door_binary(), "callers", "-C", dir.path()});
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("1992-01-01  Bo\n"), std::string::npos) << *listed;
}

}  // namespace
}  // namespace vormica_e2e
