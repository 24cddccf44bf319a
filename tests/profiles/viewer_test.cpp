// The profile viewer: listings, the refusals of its " Sorry...." path, and the more-prompt.
#include <gtest/gtest.h>

#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "profiles/wire.h"

namespace vormica::testing {
namespace {

using namespace wire;

std::string listed(const std::vector<std::string>& lines) {
  std::string r;
  for (const std::string& l : lines) r += line(1, true, l);
  return r;
}

std::string sorry(const std::string& name) {
  return line(1, true, 15, 10,
              " Sorry...." + name + "'s Profile isn't available, please try another");
}

const std::string kBlock =
    "Data Profile for John Smith\r\n\r\r\nSex = Male with an Age group of 45+ years\r\n"
    "I am Dominant and these are my interests ...\r\n\r\r\nB1\r\nB2\r\nB3\r\nB4\r\nB5\r\n"
    "\r\r\nI will answer mail.\r\nM2\r\nM3\r\nM4\r\n \r\n";
const std::vector<std::string> kBlockLines = {
    "Data Profile for John Smith", "", "", "Sex = Male with an Age group of 45+ years",
    "I am Dominant and these are my interests ...", "", "", "B1", "B2", "B3", "B4", "B5", "", "",
    "I will answer mail.", "M2", "M3", "M4", " "};

ReadyDoor& prepared(ReadyDoor& od) {
  od.d->term.look.fg = 7;
  return od;
}

TEST(Viewer, ListsTheFileLineByLine) {
  struct Case {
    const char* name;
    const char* stored_as;
    std::string content;
    const char* typed;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a block, name typed in other letter case", "SMITH.DAT", kBlock, "smith", kBlockLines},
      {"a capitalised name for a file stored in small letters", "jones.dat", "x\r\n", "JONES",
       {"x"}},
      {"LF-only lines and no line end at the end", "LF.DAT", "a\nb\r\n\nc", "lf",
       {"a", "b", "", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDoor od;
    prepared(od);
    od.w.files.put(c.stored_as, c.content);
    od.w.script.line(std::string(c.typed) + "\r").line("\r").line("D\r");
    run(od, view_profile);
    EXPECT_EQ(od.take_sent(), viewer_prompt(7) + reply(c.typed, 7) + listed(c.lines) +
                                  press_enter() + reply("", 6));
    EXPECT_EQ(od.w.files.files.size(), 1u);
    EXPECT_EQ(*od.w.files.find(c.stored_as), c.content);
    EXPECT_EQ(od.w.script.steps.size(), 1u);
  }
}

// An empty profile file (C took its last block) is no profile: the same text as a missing one.
TEST(Viewer, AMissingOrEmptyProfileTakesTheSorryPathAndMakesNoFile) {
  for (bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "empty" : "missing");
    ReadyDoor od;
    prepared(od);
    if (empty_file) od.w.files.put("JONES.DAT", "");
    od.w.script.line("Jones\r").line("\r").line("q\r").line("D\r");
    run(od, view_profile);
    EXPECT_EQ(od.take_sent(), viewer_prompt(7) + reply("Jones", 7) + sorry("Jones") +
                                  press_enter() + reply("", 6) + viewer_prompt(6) + reply("q", 7));
    EXPECT_EQ(od.w.files.files.size(), empty_file ? 1u : 0u);
  }
}

TEST(Viewer, QOrEnterGoesBackAtOnce) {
  for (const char* typed : {"", "Q", "q"}) {
    SCOPED_TRACE(typed);
    ReadyDoor od;
    prepared(od);
    od.w.script.line(std::string(typed) + "\r").line("D\r");
    run(od, view_profile);
    EXPECT_EQ(od.take_sent(), viewer_prompt(7) + reply(typed, 7));
    EXPECT_TRUE(od.w.files.files.empty());
    EXPECT_EQ(od.w.script.steps.size(), 1u);
  }
}

TEST(Viewer, NamesThatCannotNameAProfileTakeTheSorryPath) {
  struct Case {
    const char* name;
    std::string typed;
    bool is_directory;  // a directory of that name exists
    bool read_only;     // the file system refuses to create files
  };
  const Case cases[] = {
      {"parent directory", "../x", false, false},
      {"absolute path", "/etc/passwd", false, false},
      {"drive", "c:smith", false, false},
      {"backslash", "a\\b", false, false},
      {"a directory of that name", "Archive", true, false},
      {"a missing file where none can be created", "Newname", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDoor od;
    prepared(od);
    if (c.is_directory) od.w.files.directories.insert(upper_ascii(c.typed) + ".DAT");
    od.w.files.read_only = c.read_only;
    od.w.files.put("SMITH.DAT", kBlock);
    od.w.script.line(c.typed + "\r").line("\r").line("q\r").line("D\r");
    run(od, view_profile);
    EXPECT_EQ(od.take_sent(), viewer_prompt(7) + reply(c.typed, 7) + sorry(c.typed) +
                                  press_enter() + reply("", 6) + viewer_prompt(6) +
                                  reply("q", 7));
    EXPECT_EQ(od.w.files.files.size(), 1u);  // nothing made, nothing touched
    EXPECT_EQ(*od.w.files.find("SMITH.DAT"), kBlock);
    EXPECT_EQ(od.w.script.steps.size(), 1u);
  }
}

TEST(Viewer, RefusedNames) {
  // A NUL cannot come through the line input; the check refuses it all the same.
  using namespace std::string_literals;
  for (const std::string& n : {"../x"s, "/etc/passwd"s, "a:b"s, "a\\b"s, "x/"s, "a\0b"s})
    EXPECT_TRUE(refused_view_name(n)) << n;
  for (const std::string& n : {"Smith"s, ".."s, "."s, "O'Brien"s, "Van Dyke"s, "a*b"s})
    EXPECT_FALSE(refused_view_name(n)) << n;
}

// A file of `n` lines L1..Ln.
std::string numbered(int n, std::vector<std::string>& lines) {
  std::string content;
  for (int i = 1; i <= n; ++i) {
    lines.push_back("L" + std::to_string(i));
    content += lines.back() + "\r\n";
  }
  return content;
}

const std::string kMore = sgr(4, false, false, 7) + "[ENTER] to continue, [E] to end " + kReset;

TEST(Viewer, MorePromptEndsOrContinuesTheListing) {
  struct Case {
    const char* answer;
    bool ends;
  };
  for (const Case c : {Case{"E", true}, Case{"yes", true}, Case{"", false}, Case{"x", false}}) {
    SCOPED_TRACE(c.answer);
    ReadyDoor od;
    prepared(od);
    std::vector<std::string> lines;
    od.w.files.put("LONG.DAT", numbered(40, lines));
    od.w.script.line("long\r").line(std::string(c.answer) + "\r").line("\r").line("D\r");
    run(od, view_profile);
    std::string sent = od.take_sent();
    std::string head = viewer_prompt(7) + reply("long", 7);
    ASSERT_EQ(sent.substr(0, head.size()), head);
    size_t more = sent.find(kMore);
    ASSERT_NE(more, std::string::npos);
    // The lines up to the prompt, then the answer's echo in the prompt's colors.
    std::string before = sent.substr(head.size(), more - head.size());
    size_t shown = 0;
    while (shown < lines.size() && before.size() > listed({lines.begin(), lines.begin() + shown}).size())
      ++shown;
    ASSERT_EQ(before, listed({lines.begin(), lines.begin() + shown}));
    ASSERT_GT(shown, 0u);
    ASSERT_LT(shown, lines.size());
    std::string after = c.answer + sgr(4, false, false, 7) + "\r" + kReset + "\n";
    // E erases the prompt and the answer: up a row, and the row erased.
    if (c.ends) after += "\x1b[A\x1b[K";
    else after += listed({lines.begin() + shown, lines.end()});
    after += press_enter() + reply("", 6);
    EXPECT_EQ(sent.substr(more + kMore.size()), after);
    EXPECT_FALSE(od.d->term.listing_active);
    EXPECT_EQ(od.w.script.steps.size(), 1u);
    // The local screen, which mirrors the caller's, has lost the prompt too.
    bool prompt_shown = false;
    for (int r = 1; r <= 24; ++r)
      prompt_shown |= od.d->term.screen.row_text(r).find("[ENTER] to continue") != std::string::npos;
    EXPECT_EQ(prompt_shown, !c.ends);
  }
}

TEST(Viewer, TwoBlocksShowOldestFirst) {
  ReadyDoor od;
  prepared(od);
  std::string second = kBlock;
  second.replace(second.find("45+"), 3, "18 to 24");
  od.w.files.put("SMITH.DAT", kBlock + second);
  od.w.script.line("Smith\r").line("\r").line("\r");
  run(od, view_profile);
  std::string sent = od.take_sent();
  size_t more = sent.find(kMore);
  ASSERT_NE(more, std::string::npos);
  const std::string answered = kMore + sgr(4, false, false, 7) + "\r" + kReset + "\n";
  ASSERT_EQ(sent.substr(more, answered.size()), answered);
  sent.erase(more, answered.size());
  std::vector<std::string> lines = kBlockLines;
  std::vector<std::string> second_lines = kBlockLines;
  second_lines[3] = "Sex = Male with an Age group of 18 to 24 years";
  lines.insert(lines.end(), second_lines.begin(), second_lines.end());
  ASSERT_EQ(lines.size(), 38u);
  EXPECT_EQ(sent, viewer_prompt(7) + reply("Smith", 7) + listed(lines) + press_enter() +
                      reply("", 6));
}

// A listing's bytes are the same whether its answers come on sight or typed ahead, and
// whoever looks at the local screen; the screen is drawn only while someone can see it, and
// kept the same whether or not that is so: on the local screen while snooping, aside for F9
// while not.
TEST(Viewer, ListingBytesAreTheSameWithAndWithoutAConsole) {
  struct Case {
    const char* name;
    float snoop;
    bool headless, watched, ahead;
    bool drawn;
  };
  const Case cases[] = {
      {"snoop off, answered on sight", 0, true, false, false, false},
      {"snoop off, typed ahead", 0, true, false, true, false},
      {"snooping headless, typed ahead", -1, true, false, true, false},
      {"snooping at a console, on sight", -1, false, false, false, true},
      {"snooping at a console, typed ahead", -1, false, false, true, true},
      {"a monitor watching, headless, typed ahead", 0, true, true, true, false},
  };
  std::vector<std::string> lines;
  const std::string content = numbered(100, lines);
  std::string reference, kept_screen;
  int answers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDoor od;
    prepared(od);
    od.d->term.snoop = c.snoop;
    od.d->term.watched = c.watched;
    od.w.display.is_headless = c.headless;
    od.d->term.screen.clear_all();
    od.w.files.put("LONG.DAT", content);
    if (reference.empty()) {
      od.w.script.line("long\r");
      for (int i = 0; i < 10; ++i) od.w.script.line("\r");
    } else if (c.ahead) {
      od.line->chunk = 4096;
      od.w.script.line("long\r" + std::string(answers, '\r'));
    } else {
      od.w.script.line("long\r");
      for (int i = 0; i < answers; ++i) od.w.script.line("\r");
    }
    int draws = od.w.display.draws;
    run(od, view_profile);
    std::string sent = od.take_sent();
    if (reference.empty()) {
      reference = sent;
      size_t prompts = 0;
      for (size_t at = sent.find(kMore); at != std::string::npos; at = sent.find(kMore, at + 1))
        ++prompts;
      ASSERT_EQ(prompts, 4u);
      answers = static_cast<int>(prompts) + 1;  // and the PRESS <ENTER> after the listing
      for (const std::string& l : lines) EXPECT_NE(sent.find(line(1, true, l)), std::string::npos) << l;
    } else {
      EXPECT_EQ(sent, reference);
      EXPECT_TRUE(od.w.script.steps.empty());
    }
    EXPECT_EQ(od.w.display.draws > draws, c.drawn);
    std::string screen;
    const ScreenModel& m = c.snoop != 0 ? od.d->term.screen : od.d->term.caller_screen;
    for (int r = 1; r <= 24; ++r) screen += m.row_text(r) + "\n";
    if (kept_screen.empty()) kept_screen = screen;
    EXPECT_EQ(screen, kept_screen);
    EXPECT_NE(screen.find("L100"), std::string::npos);
    if (c.snoop == 0) {
      EXPECT_EQ(od.d->term.screen.row_text(1), "");
    }
  }
}

}  // namespace
}  // namespace vormica::testing
