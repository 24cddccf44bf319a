// The built door run as a board runs it: in a working directory of its own with DOOR.DEF and a
// DORINFO1.DEF, the caller's line a pseudo-terminal (its slave named by VORMICA_COM1), standard
// input /dev/null so that it runs headless. The test holds the master: it reads exactly what the
// caller's terminal would receive, types the caller's keys, and hangs up by closing it.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/e2e_util.h"

namespace vormica_e2e {
namespace {

const std::string kReset = "\x1b[0m";
const std::string kPressEnter = "PRESS <ENTER> TO CONTINUE";

// The color sequence of one request: foreground on black, then blink, then bright.
std::string sgr(int fg, bool bright = false, bool blink = false) {
  return "\x1b[3" + std::to_string(fg) + ";40" + (blink ? ";5" : "") + (bright ? ";1" : "") + "m";
}
std::string at(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}
// A whole request in ANSI mode, as the caller's terminal receives it.
std::string line_req(int fg, bool bright, std::string_view text, int row = 0, int col = 0) {
  return sgr(fg, bright) + (row ? at(row, col) : "") + std::string(text) + "\r" + kReset + "\n";
}

// What a screen must look like: literal bytes, and the splash screen's credit lines (our own
// wording: any short run of printable text, which the CR after it ends).
struct Piece {
  std::string bytes;
  bool credit = false;
};
using Pattern = std::vector<Piece>;
const Piece kCredit{"", true};

bool matches(std::string_view got, const Pattern& pattern) {
  size_t i = 0;
  for (const Piece& p : pattern) {
    if (p.credit) {
      size_t j = i;
      while (j < got.size() && got[j] >= 32 && got[j] <= 126) ++j;
      if (j == i || j - i > 70) return false;
      i = j;
    } else {
      if (got.substr(i, p.bytes.size()) != p.bytes) return false;
      i += p.bytes.size();
    }
  }
  return i == got.size();
}

// The splash screen up to and including its "PRESS <ENTER> TO CONTINUE", for a caller with
// color and for one without.
Pattern splash_pattern(bool color) {
  const std::string end = "\r" + kReset + "\n";
  if (color) {
    return {{sgr(7) + "\f\x1b[2J\x1b[H" + end + line_req(2, true, "") + line_req(2, false, "Vormica", 2, 31) +
             line_req(6, true, "") + sgr(6) + at(4, 31)},
            kCredit,
            {end + line_req(7, true, "") + sgr(7) + at(5, 35)},
            kCredit,
            {end + sgr(3, true) + at(10, 20)},
            kCredit,
            {end + line_req(6, true, kPressEnter, 24, 27)}};
  }
  return {{"\f\x1b[2J\x1b[H\r\n\r\n" + at(2, 31) + "Vormica\r\n\r\n" + at(4, 31)},
          kCredit,
          {"\r\n\r\n" + at(5, 35)},
          kCredit,
          {"\r\n" + at(10, 20)},
          kCredit,
          {"\r\n" + at(24, 27) + kPressEnter + "\r\n"}};
}

// The color offer as far as its blinking question.
std::string color_offer() {
  return line_req(3, false, "") +
         line_req(3, false, "Your color selection mode indicates that in the main BBS you prefer plain") +
         line_req(3, false, "ASCII text. Color is RECOMMENDED for this door.  You may change to color") +
         line_req(3, false, "mode inside this door (affects this door only and this session only)") +
         line_req(4, false, "") +
         line_req(4, true, "Your system is capable of supporting `color' use IF this paragraph is") +
         line_req(4, true, "a different color than the last  -- or if the question below blinks.") +
         line_req(4, false, "") + sgr(7, false, true) + "      Use COLOR (Y/N)? " + kReset;
}

// The answers typed ahead in one line, and the block they give in SMITH.DAT.
const std::string kAnswers = "M;2;Y;Y;N;S;Y;N;Y;3;1;2;S;S;N;Y;N";
const std::string kTen(10, ' ');
const std::vector<std::string> kBlockLines = {
    "Data Profile for John Smith",
    "\r",
    "Sex = Male with an Age group of 25 to 34 years",
    "I am Dominant and these are my interests ...",
    "\r",
    "Bondage        : I enjoy it" + kTen + "Spanking       : I don't enjoy it",
    "Whipping       : I Sometimes enjoy it" + kTen + "Tattoo's       : I enjoy it",
    "Cross Dressing : I sometimes enjoy it" + kTen + "Leather        : I Sometimes enjoy it",
    "Latex          : I don't enjoy it" + kTen + "Piercing       : I enjoy it",
    "Maid Service   : I don't enjoy it" + kTen + "Boots          : I don't enjoy it",
    "\r",
    "I will answer mail.",
    " I'm interested in people with Varied interests.",
    "I'm Single",
    "Sexual Preference : Heterosexual",
    " ",
};
std::string block() {
  std::string b;
  for (const auto& l : kBlockLines) b += l + "\r\n";
  return b;
}

class DoorPty : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("DOOR.DEF", Board::door_def());
    dir_.write("DORINFO1.DEF", Board::dorinfo());
  }

  std::unique_ptr<Child> start(std::vector<std::string> args = {},
                               std::optional<std::string> com1 = std::nullopt) {
    args.insert(args.begin(), door_binary());
    auto env = environment_with({{"VORMICA_COM1", com1 ? *com1 : line_.slave_path()},
                                 {"VORMICA_COM2", line_.slave_path()},
                                 {"VORMICA_TELNET", std::nullopt}});
    return std::make_unique<Child>(args, dir_.path(), env);
  }

  // Takes the caller's bytes through `marker`, failing the test when it does not come.
  std::string through(std::string_view marker) { return caller_through(line_, marker); }

  ScratchDir dir_;
  CallerLine line_;
};

// ---------------------------------------------------------------------------------------------
// The first bytes of a session: the color offer when the board session is plain text on an
// 8-bit line, then the splash screen in color or in plain text.

struct OpeningCase {
  const char* name;
  const char* graphics;             // DORINFO1.DEF line 10
  const char* speed;                // DORINFO1.DEF line 5
  std::vector<std::string> args;    // the door's command line
  std::optional<std::string> reply; // the reply to the color offer; nullopt: no offer made
  bool color_splash;
};

void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }

class DoorOpening : public DoorPty, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(DoorOpening, ExactBytesOnTheLineUpToTheSplashPrompt) {
  const OpeningCase& c = GetParam();
  dir_.write("DORINFO1.DEF", Board::dorinfo(c.graphics, c.speed));
  auto door = start(c.args);

  std::string splash_marker = c.color_splash ? kPressEnter + "\r" + kReset + "\n" : kPressEnter + "\r\n";
  if (c.reply) {
    EXPECT_EQ(visible(through("(Y/N)? " + kReset)), visible(color_offer()));
    line_.send(*c.reply + "\r");
    // The reply's echo, its line end still in the question's color, then the splash screen.
    std::string echo = *c.reply + sgr(7) + "\r" + kReset + "\n";
    Pattern want = splash_pattern(c.color_splash);
    want.insert(want.begin(), Piece{echo});
    std::string got = through(splash_marker);
    EXPECT_TRUE(matches(got, want)) << visible(got);
  } else {
    std::string got = through(splash_marker);
    EXPECT_TRUE(matches(got, splash_pattern(c.color_splash))) << visible(got);
  }
  // Nothing more until the caller answers.
  EXPECT_EQ(visible(line_.take_all()), "");
  EXPECT_TRUE(door->running());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoorOpening,
    ::testing::Values(
        OpeningCase{"AnsiCallerGetsNoOffer", "2", "2400 BAUD,N,8,1", {}, std::nullopt, true},
        OpeningCase{"GraphicsOneWithoutNodeIsColor", "1", "2400 BAUD,N,8,1", {}, std::nullopt, true},
        OpeningCase{"GraphicsOneOnNodeThreeIsOffered", "1", "2400 BAUD,N,8,1", {"3"}, "N", false},
        OpeningCase{"OfferDeclined", "0", "2400 BAUD,N,8,1", {}, "N", false},
        OpeningCase{"OfferAcceptedSmallY", "0", "2400 BAUD,N,8,1", {}, "y", true},
        OpeningCase{"YWithBlankDeclines", "0", "2400 BAUD,N,8,1", {}, "Y ", false},
        OpeningCase{"SevenBitLineGetsNoOffer", "0", "2400 BAUD,E,7,1", {}, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A caller who hangs up: the door ends at once, with status 0, and writes nothing it should not.

TEST_F(DoorPty, HangUpEndsTheDoorWithStatusZeroWherever) {
  const std::string offer = "(Y/N)? " + kReset, splash = kPressEnter + "\r" + kReset + "\n",
                    menu = "Select a Letter:" + kReset;
  struct Step {
    const char* where;
    std::string graphics;
    std::string first;                                         // the first screen's end
    std::vector<std::pair<std::string, std::string>> exchange;  // typed, then waited for
    bool sighup = false;  // the board's SIGHUP instead of the line closing
  };
  const std::vector<Step> steps = {
      {"at the color offer", "0", offer, {}},
      {"at the splash screen", "2", splash, {}},
      {"at the menu", "2", splash, {{"\r", menu}}},
      {"in the middle of a reply", "2", splash, {{"\r", menu}, {"A\r", "(Q)uit:" + kReset}, {"M;2;Y", "M;2;Y"}}},
      {"SIGHUP at the menu", "2", splash, {{"\r", menu}}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.where);
    ScratchDir dir;
    CallerLine line;
    dir.write("DOOR.DEF", Board::door_def());
    dir.write("DORINFO1.DEF", Board::dorinfo(s.graphics));
    Child door({door_binary()}, dir.path(),
               environment_with({{"VORMICA_COM1", line.slave_path()}, {"VORMICA_TELNET", std::nullopt}}));
    ASSERT_TRUE(line.take_through(s.first)) << visible(line.pending());
    for (const auto& [keys, marker] : s.exchange) {
      line.send(keys);
      ASSERT_TRUE(line.take_through(marker)) << visible(line.pending());
    }
    // Waiting for the caller costs no processor time: the door blocks, it does not spin.
    double cpu = cpu_over_a_second(door.pid());
    EXPECT_GE(cpu, 0);
    EXPECT_LT(cpu, 0.2) << "seconds of processor time in one second of waiting";
    if (s.sighup) kill(door.pid(), SIGHUP);
    else line.hang_up();
    auto status = door.wait(milliseconds(5000));
    ASSERT_TRUE(status) << "the door did not end after the hang-up";
    EXPECT_EQ(*status, 0) << door.err();
    EXPECT_FALSE(dir.read("ERRORS.DOR")) << *dir.read("ERRORS.DOR");
  }
}

TEST_F(DoorPty, HangUpAtTheSummaryLeavesTheProfileFileEmpty) {
  auto door = start();
  through(kPressEnter);
  line_.send("\r");
  through("Select a Letter:");
  line_.send("A\r");
  through("(Q)uit:");
  line_.send(kAnswers + "\r");
  through("Sexual Preference : Heterosexual\r");
  through(kPressEnter);
  line_.hang_up();
  auto status = door->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // The menu made the file; the block is written only after Enter at the summary.
  EXPECT_EQ(dir_.read("SMITH.DAT"), std::optional<std::string>(""));
}

// ---------------------------------------------------------------------------------------------
// Start-up failures: the message on standard error (the door is headless), status 1, nothing
// on the caller's line and no ERRORS.DOR line.

struct StartupFailure {
  const char* name;
  std::optional<std::string> door_def;  // nullopt: no DOOR.DEF
  std::optional<std::string> dorinfo;   // nullopt: no drop file
  bool bad_port;                        // VORMICA_COM1 names a device that does not exist
  std::string message;                  // standard error, without its last line end
};

void PrintTo(const StartupFailure& c, std::ostream* os) { *os << c.name; }

class DoorStartupFailure : public DoorPty, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(DoorStartupFailure, ShowsItsMessageAndEndsWithStatusOne) {
  const StartupFailure& c = GetParam();
  dir_.remove("DOOR.DEF");
  dir_.remove("DORINFO1.DEF");
  if (c.door_def) dir_.write("DOOR.DEF", *c.door_def);
  if (c.dorinfo) dir_.write("DORINFO1.DEF", *c.dorinfo);
  auto before = dir_.names();
  auto door = start({}, c.bad_port ? std::optional<std::string>(dir_.file("no-such-tty")) : std::nullopt);
  auto status = door->wait();
  ASSERT_TRUE(status) << "the door did not end";
  EXPECT_EQ(*status, 1);
  // Both lines of a two-line message go to standard error; {tty} is the missing device.
  std::string want = c.message;
  if (size_t at = want.find("{tty}"); at != std::string::npos)
    want.replace(at, 5, dir_.file("no-such-tty"));
  EXPECT_EQ(without_call_log(door->err()), want + "\n");
  EXPECT_EQ(visible(line_.take_all(milliseconds(200))), "");
  EXPECT_EQ(dir_.names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoorStartupFailure,
    ::testing::Values(
        // Run by hand in the wrong directory: the door also says where help is.
        StartupFailure{"NoDoorDef", std::nullopt, Board::dorinfo(), false,
                       "ERROR WITH DOOR's DEF FILE\nvormica: run it in the door's working directory, "
                       "where DOOR.DEF is; 'vormica --help' tells more"},
        StartupFailure{"NoDropFile", Board::door_def(), std::nullopt, false,
                       "ERRROR WITH DORINFOx.DEF FILE DORINFO1.DEF\nThe drop file is not there"},
        StartupFailure{"DropFileInMissingDirectory", Board::door_def("node7/DORINFO1.DEF"),
                       Board::dorinfo(), false, "ERRROR WITH DORINFOx.DEF FILE node7/DORINFO1.DEF\n"
                       "A directory on the drop file's path is not there"},
        StartupFailure{"DropFileCutShort", Board::door_def(), Board::dorinfo().substr(0, 60), false,
                       "ERRROR WITH DORINFOx.DEF FILE DORINFO1.DEF\n"
                       "The drop file ends before the lines its reader needs"},
        StartupFailure{"PortCannotBeOpened", Board::door_def(), Board::dorinfo(), true,
                       "ERRROR WITH RBBS's MESSAGE FILE DORINFO1.DEF\n"
                       "The caller's line could not be opened: {tty}: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A whole session: A with every answer typed ahead, Enter at the summary, B with the caller's
// own last name, Enter, D.

class DoorSession : public DoorPty {
 protected:
  // Runs the session to its end; returns the viewer's listing (between the name's echo and
  // the pause after it).
  std::string run_session(bool view) {
    auto door = start();
    through(kPressEnter);
    line_.send("\r");
    through("Select a Letter:" + kReset);
    line_.send("A\r");
    through("What is Your Sex (M/F) or (Q)uit:" + kReset);
    line_.send(kAnswers + "\r");
    std::string summary = through(line_req(6, true, kPressEnter, 24, 27));
    EXPECT_NE(summary.find(line_req(7, false, "John, here's what you entered...")), std::string::npos)
        << visible(summary);
    EXPECT_EQ(summary.find("Try"), std::string::npos) << "an answer was refused:\n" << visible(summary);
    line_.send("\r");
    through("Select a Letter:" + kReset);
    std::string listing;
    if (view) {
      line_.send("B\r");
      through("(Q)uit :" + kReset);
      line_.send("Smith\r");
      through("Smith" + sgr(7) + "\r" + kReset + "\n");
      listing = through(at(24, 27));
      line_.send("\r");
      through("Select a Letter:" + kReset);
    }
    line_.send("D\r");
    through("D" + sgr(7) + "\r" + kReset + "\n");
    auto status = door->wait();
    EXPECT_TRUE(status) << "the door did not end after D";
    EXPECT_EQ(status.value_or(-1), 0) << door->err();
    EXPECT_EQ(visible(line_.take_all(milliseconds(200))), "") << "bytes after the door's end";
    return listing;
  }
};

TEST_F(DoorSession, AnswersSavedThenListedThenD) {
  std::string listing = run_session(true);

  EXPECT_EQ(visible(*dir_.read("SMITH.DAT")), visible(block()));
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"DOOR.DEF", "DORINFO1.DEF", "SMITH.DAT"}));

  // The listing reads the file back line by line, a lone CR being a line end: each separator
  // line of the block is two empty lines, so the block is 19 lines in bright red.
  std::string want;
  for (const auto& l : kBlockLines) {
    if (l == "\r") want += line_req(1, true, "") + line_req(1, true, "");
    else want += line_req(1, true, l);
  }
  want += sgr(6, true) + at(24, 27);
  EXPECT_EQ(visible(listing), visible(want));
}

TEST_F(DoorSession, SecondSessionAppendsASecondBlock) {
  run_session(false);
  ASSERT_EQ(visible(*dir_.read("SMITH.DAT")), visible(block()));

  // A second call, from a board that writes its drop file in small letters with LF line ends.
  std::string lf = Board::dorinfo();
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  dir_.remove("DORINFO1.DEF");
  dir_.write("dorinfo1.def", lf);
  run_session(false);
  EXPECT_EQ(visible(*dir_.read("SMITH.DAT")), visible(block() + block()));
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"DOOR.DEF", "dorinfo1.def", "SMITH.DAT"}));
}

// ---------------------------------------------------------------------------------------------
// The line's settings: raw at the session's speed while the door runs, and as the board left
// them once it has ended. The door never sets HUPCL (closing must not drop the caller).

std::string describe(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag << " lflag "
    << t.c_lflag << std::dec << " ispeed " << cfgetispeed(&t) << " ospeed " << cfgetospeed(&t) << " cc";
  for (int i = 0; i < NCCS; ++i) s << ' ' << static_cast<int>(t.c_cc[i]);
  return s.str();
}

TEST_F(DoorPty, LineSettingsRawWhileRunningAndRestoredAfter) {
  struct Case {
    const char* name;
    bool board_hupcl;
  };
  for (Case c : {Case{"board left HUPCL clear", false}, Case{"board left HUPCL set", true}}) {
    SCOPED_TRACE(c.name);
    CallerLine line;
    // The board's own settings: a cooked line at 9600 with echo and output processing.
    termios board = line.settings();
    board.c_lflag |= ICANON | ECHO | ISIG;
    board.c_oflag |= OPOST | ONLCR;
    board.c_iflag |= ICRNL;
    board.c_cc[VMIN] = 1;
    board.c_cc[VTIME] = 0;
    cfsetispeed(&board, B9600);
    cfsetospeed(&board, B9600);
    if (c.board_hupcl) board.c_cflag |= HUPCL;
    else board.c_cflag &= ~HUPCL;
    line.set_settings(board);
    board = line.settings();

    Child door({door_binary()}, dir_.path(),
               environment_with({{"VORMICA_COM1", line.slave_path()}, {"VORMICA_TELNET", std::nullopt}}));
    ASSERT_TRUE(line.take_through(kPressEnter)) << visible(line.pending());

    termios running = line.settings();
    EXPECT_EQ(running.c_cflag & HUPCL, 0u) << describe(running);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << describe(running);
    EXPECT_EQ(running.c_oflag & OPOST, 0u) << describe(running);
    EXPECT_EQ(running.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u) << describe(running);
    EXPECT_EQ(running.c_cflag & CRTSCTS, 0u) << describe(running);
    EXPECT_EQ(cfgetospeed(&running), static_cast<speed_t>(B2400)) << describe(running);

    line.send("\r");
    ASSERT_TRUE(line.take_through("Select a Letter:")) << visible(line.pending());
    line.send("D\r");
    auto status = door.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);

    termios after = line.settings();
    termios want = board;
    want.c_cflag &= ~HUPCL;  // the door's close must never hang the caller up
    EXPECT_EQ(describe(after), describe(want));
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
  }
}

}  // namespace
}  // namespace vormica_e2e
