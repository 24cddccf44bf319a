// The sign-in with the built door over a pseudo-terminal, and `vormica callers` on the data it
// leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/e2e_util.h"
#include "platform/linux_callers_store.h"

namespace vormica_e2e {
namespace {

const char kAskName[] = "ENTER YOUR FIRST AND LAST NAME: ";
const char kPatDoe[] = "vormica.callers.d/names/PAT DOE";

class SigninPty : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("DOOR.DEF", Board::door_def("SIGNIN")); }

  std::unique_ptr<Child> start() {
    auto env = environment_with({{"VORMICA_COM1", line_.slave_path()}, {"VORMICA_TELNET", std::nullopt}});
    return std::make_unique<Child>(std::vector<std::string>{door_binary(), "1"}, dir_.path(), env);
  }
  // Sends `keys` once `marker` has come.
  void at(std::string_view marker, std::string_view keys) {
    caller_through(line_, marker);
    line_.send(keys);
  }
  // `vormica callers` in the door's directory: its status and standard output.
  std::pair<int, std::string> callers(std::vector<std::string> args) {
    args.insert(args.begin(), {door_binary(), "callers", "-C", dir_.path()});
    Child c(args, "", environment_with({}));
    auto status = c.wait();
    return {status.value_or(-1), c.out()};
  }

  ScratchDir dir_;
  CallerLine line_;
};

TEST_F(SigninPty, RegisterSignInAgainAndRefuseWrongPasswords) {
  {
    auto door = start();
    at(kAskName, "pat doe\r");
    at("NEW PASSWORD: ", "hunter2hunter2\r");
    at("PASSWORD AGAIN: ", "hunter2hunter2\r");
    at("(Y/N)? ", "N\r");
    at("PRESS <ENTER> TO CONTINUE", "\r");
    caller_through(line_, "Select a Letter:");
    // The signed-in name is the caller's everywhere: here, the sysop's list of nodes.
    EXPECT_TRUE(eventually([&] {
      auto who = run_command({door_binary(), "who", "-C", dir_.path()});
      return who && who->find("Pat Doe") != std::string::npos;
    }));
    line_.send("D\r");
    auto status = door->wait(milliseconds(5000), &line_);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << door->err();
  }
  EXPECT_EQ(line_.output().find("hunter2hunter2"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("vormica.callers.d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(dir_.file(kPatDoe).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string file = dir_.read(kPatDoe).value_or("");
  EXPECT_NE(file.find("\nname=Pat Doe\nhash=$y$"), std::string::npos) << file;
  EXPECT_EQ(file.find("hunter2hunter2"), std::string::npos);
  EXPECT_TRUE(dir_.read("DOE.DAT"));  // the signed-in name's profile file

  // The same name, three wrong passwords: the call ends before the color offer.
  CallerLine second;
  {
    auto env = environment_with({{"VORMICA_COM1", second.slave_path()}, {"VORMICA_TELNET", std::nullopt}});
    Child door({door_binary(), "1"}, dir_.path(), env);
    ASSERT_TRUE(second.take_through(kAskName));
    second.send("PAT DOE\r");
    for (const char* pw : {"a\r", "b\r", "c\r"}) {
      ASSERT_TRUE(second.take_through("PASSWORD: ", milliseconds(8000))) << visible(second.pending());
      second.send(pw);
    }
    auto status = door.wait(milliseconds(10000), &second);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_NE(second.output().find("WRONG PASSWORD THREE TIMES. GOODBYE."), std::string::npos)
        << visible(second.output());
    EXPECT_EQ(second.output().find("(Y/N)"), std::string::npos);
  }
  // Only the count of wrong passwords changed: the name, its password and date are as they were.
  const std::string after = dir_.read(kPatDoe).value_or("");
  EXPECT_NE(after.find("\nfailures=3\n"), std::string::npos) << after;
  auto upto_failures = [](const std::string& f) { return f.substr(0, f.find("failures=")); };
  EXPECT_EQ(upto_failures(after), upto_failures(file));

  // The sysop's list and removal.
  auto [status, out] = callers({});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Pat Doe"), std::string::npos) << out;
  EXPECT_EQ(out.find("$y$"), std::string::npos);
  EXPECT_EQ(callers({"--remove", "nobody"}).first, 1);
  EXPECT_EQ(callers({"--frob"}).first, 2);
  EXPECT_EQ(callers({"--remove", "PAT", "DOE"}).first, 0);
  EXPECT_FALSE(dir_.read(kPatDoe));
  EXPECT_EQ(callers({}).second, "No caller has signed in.\n");
}

// Root removing a name leaves the store the door's user's: a file root wrote would be root's,
// and no door could use it.
TEST_F(SigninPty, RootRemovingANameLeavesTheFileTheDoorsUsers) {
  if (geteuid() != 0) {
    std::printf("NOT RUN: needs root\n");
    GTEST_SKIP();
  }
  const uid_t door_user = 65534;
  ASSERT_EQ(chown(dir_.path().c_str(), door_user, door_user), 0);
  // The door's user registers two names.
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir_.path().c_str()) != 0 || setgid(door_user) != 0 || setuid(door_user) != 0)
      _exit(1);
    vormica::LinuxCallerStore store;
    for (const char* name : {"Ann Lee", "Bo"}) {
      vormica::CallerRecord r;
      r.name = name;
      r.hash = "$y$x";
      r.last_call = "1992-01-01";
      if (!store.add(r)) _exit(1);
    }
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(callers({"--remove", "ann", "lee"}).first, 0);
  EXPECT_FALSE(dir_.read("vormica.callers.d/names/ANN LEE"));
  auto [listed, out] = callers({});
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(out, "Last call   Name\n1992-01-01  Bo\n");
  for (const char* name : {"vormica.callers.d", "vormica.callers.d/names", "vormica.callers.d/names/BO BO"}) {
    struct stat st {};
    ASSERT_EQ(stat(dir_.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, door_user) << name;
  }
}

TEST_F(SigninPty, HangUpDuringTheSigninLeavesNoTrace) {
  auto door = start();
  at(kAskName, "new caller\r");
  at("NEW PASSWORD: ", "secret-word\r");
  at("PASSWORD AGAIN: ", "sec");
  line_.settle();
  line_.hang_up();
  auto status = door->wait(milliseconds(5000));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"DOOR.DEF"});
}

}  // namespace
}  // namespace vormica_e2e
