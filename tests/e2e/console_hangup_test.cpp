// The sysop's terminal hanging up under a running door (no SIGHUP reaches it: the door is in a
// session of its own): the door must neither spin nor die, and goes on serving the caller.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

namespace vormica_e2e {
namespace {

TEST(ConsoleHangUp, RemoteSessionGoesOnWithoutSpinning) {
  ScratchDir dir;
  dir.write("DOOR.DEF", Board::door_def());
  dir.write("DORINFO1.DEF", Board::dorinfo());
  CallerLine caller;
  int console_master = -1, console_slave = -1;
  ASSERT_EQ(openpty(&console_master, &console_slave, nullptr, nullptr, nullptr), 0);
  std::string com1 = "VORMICA_COM1=" + caller.slave_path();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // the console is not the door's controlling terminal: its hang-up sends no SIGHUP
    dup2(console_slave, 0);
    dup2(console_slave, 1);
    int err = ::open("/dev/null", O_WRONLY);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);  // the masters stay with the test alone
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    std::string door = door_binary();
    char* argv[] = {door.data(), nullptr};
    char term[] = "TERM=xterm";
    char* envp[] = {term, com1.data(), nullptr};
    execve(argv[0], argv, envp);
    _exit(127);
  }
  close(console_slave);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  // Drain the console, so the door's drawing never blocks, until the splash screen is out.
  fcntl(console_master, F_SETFL, O_NONBLOCK);
  bool splash = false;
  for (int i = 0; i < 100 && !splash; ++i) {
    char buf[65536];
    while (read(console_master, buf, sizeof buf) > 0) {
    }
    splash = caller.take_through("PRESS <ENTER> TO CONTINUE", std::chrono::milliseconds(50)).has_value();
  }
  ASSERT_TRUE(splash);
  close(console_master);  // the sysop's terminal hangs up
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(cpu_over_a_second(pid), 0.2) << "the door spins on the hung-up console";
  caller.send("\r");
  EXPECT_TRUE(caller.take_through("Select a Letter:")) << "the door stopped serving the caller";
  caller.send("D\r");
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 50 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(ended, pid) << "the door did not end after D";
  reaper.pid = 0;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vormica_e2e
