// The door under a hostile caller, end to end: a caller who never reads (over a
// pseudo-terminal and over a socket), a flood of input, a profile file another process holds
// locked, and a profile line of gigabytes. Every end must come when it is due, within
// generous bounds (the figures measured are in docs/reliability.md).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>

#include "reliability/door_run.h"

namespace {

using namespace vormica::reliability;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A DOOR.DEF with the given inactivity limit and allowance (minutes, as text) on `port`.
std::string door_def(const std::string& port, const std::string& inactivity,
                     const std::string& minutes) {
  return "Jane\r\nSysop\r\nDORINFO1.DEF\r\n" + port + "\r\nTest Board\r\n" + inactivity + "\r\n" +
         minutes + "\r\n";
}

const char* const kDorinfo =
    "Test Board\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 "
    "BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\nSomewhere\r\n0\r\n30\r\n60\r\n";

// The door run with the caller's side on `caller`: a pseudo-terminal's master (the door's COM1)
// or a socket (the door's standard I/O, DOOR.DEF port STDIO).
class Caller {
 public:
  Caller(const TempRoot& dir, bool socket, const std::string& inactivity,
         const std::string& minutes)
      : socket_(socket) {
    write_file(dir.at("DOOR.DEF"), door_def(socket ? "STDIO" : "COM1", inactivity, minutes));
    write_file(dir.at("DORINFO1.DEF"), kDorinfo);
    int door_side = -1;
    std::string slave_path;
    if (socket) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw std::runtime_error("socketpair");
      fd_ = sv[0];
      door_side = sv[1];
    } else {
      if (openpty(&fd_, &door_side, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
      fcntl(fd_, F_SETFD, FD_CLOEXEC);
      fcntl(door_side, F_SETFD, FD_CLOEXEC);
      slave_path = ttyname(door_side);
    }
    std::string log = dir.root + "/door.log";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      setsid();
      int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (socket) {
        dup2(door_side, 0);
        dup2(door_side, 1);
      } else {
        int null_fd = ::open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(log_fd, 1);
        setenv("VORMICA_COM1", slave_path.c_str(), 1);
      }
      dup2(log_fd, 2);
      if (chdir(dir.work.c_str()) != 0) _exit(120);
      setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:exitcode=99", 1);
      execl(vormica::testing::door_binary(), vormica::testing::door_binary(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(door_side);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Caller() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }

  // Types what the line takes now, without waiting; the count taken.
  size_t type(std::string_view bytes) {
    // A door that has ended must not end the test by SIGPIPE.
    ssize_t n = socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                        : ::write(fd_, bytes.data(), bytes.size());
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  // Reads what waits (the caller reading its screen).
  void read_waiting() {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      out_.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads until `text` has come; false after `ms`.
  bool read_until(const std::string& text, int ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (out_.find(text) == std::string::npos) {
      if (Clock::now() > end) return false;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 20);
      read_waiting();
    }
    return true;
  }
  void hang_up() {
    ::close(fd_);
    fd_ = -1;
  }
  // The exit status within `ms`, -1 when the door was still running (it is then killed).
  // `drain`: the caller keeps reading meanwhile.
  int wait_exit(int ms, bool drain = false) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() > end) return -1;
      if (drain && fd_ >= 0) read_waiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool socket_;
  int fd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string out_;
};

// A profile file long enough that listing it fills any line's buffers many times over.
std::string long_profile() {
  std::string one = sample_block("Mary", "Jones");
  std::string all;
  while (all.size() < 3 * 1024 * 1024) all += one;
  return all;
}

// The caller answers the color offer and the splash, asks to view JONES and types ahead
// enough Enters for every more-prompt, then never reads again. (Typed only once the door is
// there: before it sets the terminal raw, the line discipline would turn CR into LF.)
void start_a_listing_and_stop_reading(Caller& c) {
  ASSERT_TRUE(c.read_until("Use COLOR (Y/N)?"));
  std::string typed = "N\r\rB\rJONES\r" + std::string(3000, '\r');
  size_t done = 0;
  auto end = Clock::now() + std::chrono::seconds(5);
  while (done < typed.size() && Clock::now() < end) {
    done += c.type(std::string_view(typed).substr(done));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct NeverReadingCase {
  const char* name;
  std::string inactivity, minutes;
  int signal;  // sent 2 s after the start; 0: none
  double due;  // seconds after the start when the door must be gone
};
const NeverReadingCase kNeverReadingCases[] = {
    {"SIGTERM", "10", "0", SIGTERM, 2},      {"SIGHUP", "10", "0", SIGHUP, 2},
    {"SIGINT", "10", "0", SIGINT, 2},        {"inactivity limit of 6 s", "0.1", "0", 0, 6},
    {"allowance of 6 s", "10", "0.1", 0, 6},
};
// One test per case and line, so that they run side by side.
class NeverReadingCaller : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(NeverReadingCaller, EndedBySignalsAndLimitsWhenDue) {
  const NeverReadingCase& c = kNeverReadingCases[std::get<0>(GetParam())];
  const bool socket = std::get<1>(GetParam());
  {
    {
      SCOPED_TRACE(std::string(c.name) + (socket ? " over a socket" : " over a pseudo-terminal"));
      TempRoot dir;
      write_file(dir.at("JONES.DAT"), long_profile());
      auto start = Clock::now();
      Caller caller(dir, socket, c.inactivity, c.minutes);
      start_a_listing_and_stop_reading(caller);
      if (c.signal) {
        std::this_thread::sleep_until(start + std::chrono::seconds(2));
        kill(caller.pid(), c.signal);
      }
      int status = caller.wait_exit(static_cast<int>((c.due + 5) * 1000));
      double took = since(start);
      EXPECT_EQ(status, 0) << read_file(dir.root + "/door.log");
      EXPECT_GE(took, c.due - 0.5);
      std::printf("never reading, %s%s: ended after %.2f s (due %.0f s)\n", c.name,
                  socket ? " (socket)" : " (pty)", took, c.due);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NeverReadingCaller,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                           std::string n = "case" + std::to_string(std::get<0>(info.param));
                           return n + (std::get<1>(info.param) ? "_socket" : "_pty");
                         });

// A flood of input at 1 MB/s, the caller reading what comes back: SIGTERM and the allowance
// are still heard.
TEST(Flood, SignalAndAllowanceHeardAtOneMegabyteASecond) {
  struct Case {
    const char* name;
    std::string minutes;
    bool sigterm;
    double due;
  } cases[] = {{"SIGTERM after 2 s", "0", true, 2}, {"allowance of 6 s", "0.1", false, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot dir;
    auto start = Clock::now();
    Caller caller(dir, true, "10", c.minutes);
    ASSERT_TRUE(caller.read_until("Use COLOR (Y/N)?"));
    caller.type("N\r\r");
    ASSERT_TRUE(caller.read_until("Select a Letter:"));
    const std::string chunk(10000, 'x');
    size_t offered = 0;
    bool signalled = false;
    int status = -1;
    auto flood_start = Clock::now();
    while (since(start) < c.due + 5) {
      if (c.sigterm && !signalled && since(start) >= c.due) {
        kill(caller.pid(), SIGTERM);
        signalled = true;
      }
      // 10 kB every 10 ms.
      if (offered < since(flood_start) * 1e6) offered += caller.type(chunk);
      caller.read_waiting();
      int s = 0;
      if (waitpid(caller.pid(), &s, WNOHANG) == caller.pid()) {
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double took = since(start);
    if (status < 0) status = caller.wait_exit(100);
    EXPECT_EQ(status, 0) << read_file(dir.root + "/door.log");
    EXPECT_GE(took, c.due - 0.5);
    std::printf("flood, %s: %.1f MB offered, ended after %.2f s (due %.0f s)\n", c.name,
                static_cast<double>(offered) / 1e6, took, c.due);
  }
}

std::vector<Step> to_the_summary() {
  std::vector<Step> s = {{"Use COLOR (Y/N)?", "N\r"},
                         {"PRESS <ENTER> TO CONTINUE", "\r"},
                         {"Select a Letter:", "A\r"}};
  for (auto& q : questionnaire_steps()) s.push_back(q);
  s.back().reply.clear();  // the summary's Enter is typed by the test
  return s;
}

// Another process (any that may read the file) holds a lock on the caller's profile file:
// the save gives up after its bound and says so, the file is unchanged; meanwhile the node
// answers `who`; a SIGTERM during the wait ends the door at once.
TEST(LockedProfile, SaveGivesUpAfterTheBoundOrEndsOnSigterm) {
  for (bool sigterm : {false, true}) {
    SCOPED_TRACE(sigterm ? "SIGTERM while waiting" : "the holder never lets go");
    TempRoot dir;
    const std::string old = sample_block("John", "Smith");
    write_file(dir.at("SMITH.DAT"), old);
    DoorRun::Options node3;
    node3.args = "3";
    DoorRun run(dir, node3);
    ASSERT_EQ(play(run, to_the_summary()), "");
    int holder = ::open(dir.at("SMITH.DAT").c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    size_t from = run.output().size();
    auto start = Clock::now();
    run.send("\r");
    if (sigterm) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // The node answers `who` while it waits, as in its other waits.
      std::string listed;
      if (FILE* who = popen(
              (std::string(vormica::testing::door_binary()) + " who -C '" + dir.work + "'").c_str(),
              "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, who)) listed.append(buf, n);
        pclose(who);
      }
      EXPECT_NE(listed.find("   3  John Smith"), std::string::npos) << listed;
      EXPECT_EQ(listed.find("not answering"), std::string::npos) << listed;
      auto signalled = Clock::now();
      kill(run.pid(), SIGTERM);
      EXPECT_EQ(run.wait_exit(5000), 0);
      EXPECT_LT(since(signalled), 0.5);  // heard at once, not at the wait's next look
    } else {
      EXPECT_EQ(run.wait_exit(20000), 2) << run.stderr_text();
      EXPECT_NE(run.output().find("Error > 70 File > Date >", from), std::string::npos);
      EXPECT_NE(read_file(dir.at("ERRORS.DOR")).find("Error > 70 File > Date >"),
                std::string::npos);
    }
    double took = since(start);
    EXPECT_GE(took, sigterm ? 0.9 : 9.5);
    EXPECT_LE(took, sigterm ? 6 : 15);
    EXPECT_EQ(read_file(dir.at("SMITH.DAT")), old);
    std::printf("locked profile, %s: ended after %.2f s\n", sigterm ? "SIGTERM at 1 s" : "bound",
                took);
    ::close(holder);
  }
}

// A caller who typed an Enter ahead for every more-prompt hangs up in the middle of a long
// listing: the door, which then never waits for input, ends at once on a pty and on a socket.
TEST(HangUp, InTheMiddleOfATypedAheadListing) {
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pseudo-terminal");
    TempRoot dir;
    write_file(dir.at("JONES.DAT"), long_profile());
    Caller c(dir, socket, "5", "30");
    start_a_listing_and_stop_reading(c);
    // Reading as the caller does until well into the listing.
    auto prompts = [&c] {
      size_t n = 0;
      for (size_t at = c.output().find("[E] to end "); at != std::string::npos;
           at = c.output().find("[E] to end ", at + 1))
        ++n;
      return n;
    };
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (prompts() < 20 && Clock::now() < deadline) {
      pollfd p{-1, 0, 0};
      poll(&p, 0, 5);
      c.read_waiting();
    }
    ASSERT_GE(prompts(), 20u);
    ASSERT_EQ(c.output().find("PRESS <ENTER> TO CONTINUE", c.output().find("JONES")),
              std::string::npos)
        << "the listing ended before the hang-up";
    auto start = Clock::now();
    c.hang_up();
    EXPECT_EQ(c.wait_exit(5000), 0);
    double took = since(start);
    EXPECT_LT(took, 1.0);
    std::printf("hang-up mid-listing (%s): ended after %.3f s\n", socket ? "socket" : "pty", took);
  }
}

// A profile "line" of 8 GB with no line end (a sparse file): a hang-up or a SIGTERM while the
// viewer reads it ends the door at once.
TEST(HugeProfileLine, HangUpOrSigtermWhileReadingIt) {
  for (bool hang_up : {true, false}) {
    SCOPED_TRACE(hang_up ? "hang-up" : "SIGTERM");
    TempRoot dir;
    int fd = ::open(dir.at("JONES.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, 8LL << 30), 0);
    ::close(fd);
    DoorRun run(dir, {});
    ASSERT_EQ(play(run, {{"Use COLOR (Y/N)?", "N\r"},
                         {"PRESS <ENTER> TO CONTINUE", "\r"},
                         {"Select a Letter:", "B\r"},
                         {"Enter the Last Name of a Caller", "JONES\r"}}),
              "");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto start = Clock::now();
    if (hang_up) run.close_master();
    else kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait_exit(5000), 0);
    double took = since(start);
    EXPECT_LT(took, 5);
    std::printf("8 GB profile line, %s: ended after %.2f s\n", hang_up ? "hang-up" : "SIGTERM",
                took);
  }
}

}  // namespace
