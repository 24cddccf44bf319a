// The caller's character set at the line, and the screen size behind the more-prompt.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/charset.h"
#include "support/fakes.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

using testing::ReadyDoor;

TEST(CharsetOut, TheSameCp437BytesForEachCharset) {
  struct Case {
    const char* name;
    Charset cs;
    std::string text, sent;
  } cases[] = {
      {"CP437 as today", Charset::kCp437, "M\x81ller \xc9\xcd\xbb", "M\x81ller \xc9\xcd\xbb\r\n"},
      {"UTF-8 letters", Charset::kUtf8, "M\x81ller Ren\x82", "M\xc3\xbcller Ren\xc3\xa9\r\n"},
      {"UTF-8 box drawing and 0xFF", Charset::kUtf8, "\xc9\xcd\xff",
       "\xe2\x95\x94\xe2\x95\x90\xc2\xa0\r\n"},
      {"UTF-8 controls stay", Charset::kUtf8, "\x01\x7f\x1b[1m", "\x01\x7f\x1b[1m\r\n"},
      {"US-ASCII nearest letter or ?", Charset::kAscii, "M\x81ller \x9a\xa5 \xc9\xe1\x9c",
       "Muller UN ?s?\r\n"},
  };
  for (const auto& c : cases) {
    ReadyDoor od(false);
    od.d->term.charset = c.cs;
    show_line(od.d->term, c.text);
    EXPECT_EQ(od.take_sent(), c.sent) << c.name;
    // The local screen keeps the CP437 bytes.
    EXPECT_EQ(od.d->term.screen.row_text(1).substr(0, c.text.size()), c.text) << c.name;
  }
}

TEST(CharsetIn, Utf8TypedIsEchoedAsTypedAndKeptAsCp437) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // one per read of the line
    std::string kept, echoed;
  } cases[] = {
      {"e acute", {"\xc3\xa9\r"}, "\x82", "\xc3\xa9\r\n"},
      {"MUELLER in capitals", {"M\xc3\x9cLLER\r"}, "M\x9aLLER", "M\xc3\x9cLLER\r\n"},
      {"a letter split across reads", {"a\xc3", "\xa9", "b\r"}, "a\x82" "b", "a\xc3\xa9" "b\r\n"},
      {"a box-drawing letter (3 bytes)", {"\xe2\x95\x94\r"}, "\xc9", "\xe2\x95\x94\r\n"},
      {"no CP437 form: dropped whole", {"a\xe2\x82\xac\xf0\x9f\x98\x80" "b\r"}, "ab", "ab\r\n"},
      {"overlong forms dropped", {"a\xc1\xa9\xe0\x83\xa9\xf0\x80\x83\xa9" "b\r"}, "ab", "ab\r\n"},
      {"a broken sequence, then ASCII read afresh", {"\xc3" "b\xe2\x95\r"}, "b", "b\r\n"},
      {"stray continuations and F5-FF", {"\x80\xbf\xf8\xff" "c\r"}, "c", "c\r\n"},
      {"surrogate and C1 controls dropped", {"\xed\xa0\x80\xc2\x85" "d\r"}, "d", "d\r\n"},
      {"NBSP is CP437 0xFF, kept out", {"\xc2\xa0" "e\r"}, "e", "e\r\n"},
  };
  for (const auto& c : cases) {
    ReadyDoor od(false);
    od.d->term.charset = Charset::kUtf8;
    od.w.lines.opened->chunk = 64;
    for (const auto& r : c.reads) od.w.script.line(r);
    EXPECT_EQ(read_reply(od.d->term), c.kept) << c.name;
    EXPECT_EQ(od.take_sent(), c.echoed) << c.name;
  }
}

// A hang-up in the middle of a letter: the part that came is never taken as anything.
TEST(CharsetIn, ASequenceCutByAHangUp) {
  ReadyDoor od(false);
  od.d->term.charset = Charset::kUtf8;
  od.w.script.line("ab\xc3").hangup();
  EXPECT_THROW(read_reply(od.d->term), DoorEnd);
  EXPECT_EQ(od.d->term.editor.reply(), "ab");
  EXPECT_EQ(od.take_sent(), "ab");
}

TEST(CharsetIn, AsciiCallerHighBytesDropped) {
  ReadyDoor od(false);
  od.d->term.charset = Charset::kAscii;
  od.w.script.line("a\xc3\xa9\x81" "b\r");
  EXPECT_EQ(read_reply(od.d->term), "ab");
  EXPECT_EQ(od.take_sent(), "ab\r\n");
}

TEST(CharsetNames, SpellingsBoardsWrite) {
  struct Case {
    const char* word;
    std::optional<Charset> cs;
  } cases[] = {
      {"utf-8", Charset::kUtf8},     {"UTF8", Charset::kUtf8},       {"Utf_8", Charset::kUtf8},
      {"cp437", Charset::kCp437},    {"IBM437", Charset::kCp437},    {"csIBM437", Charset::kCp437},
      {"437", Charset::kCp437},      {"ascii", Charset::kAscii},     {"US-ASCII", Charset::kAscii},
      {"ANSI_X3.4-1968", Charset::kAscii}, {"", std::nullopt},       {"latin1", std::nullopt},
      {"ISO-8859-1", std::nullopt},  {"utf-16", std::nullopt},       {"cs", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_named(c.word), c.cs) << c.word;
}

// Every CP437 byte from 0x80 sent as UTF-8 comes back, typed, as the same byte (0xFF aside,
// which the line input keeps out).
TEST(CharsetIn, EveryLetterRoundTrips) {
  for (int b = 0x80; b < 0xFF; ++b) {
    std::string utf8;
    append_for_caller(Charset::kUtf8, std::string(1, static_cast<char>(b)), utf8);
    EXPECT_EQ(utf8_to_cp437(utf8), std::string(1, static_cast<char>(b))) << b;
  }
}

// ---- The screen size and the more-prompt ----

int lines_before_prompt(ReadyDoor& od, int lines) {
  clear_screen(od.d->term);
  od.take_sent();
  for (int i = 1; i <= lines; ++i) {
    show_line(od.d->term, "line " + std::to_string(i));
    std::string sent = od.take_sent();
    if (sent.find("[ENTER] to continue") != std::string::npos) return i;
  }
  return 0;
}

TEST(ScreenSize, TheMorePromptComesEveryRowsLessOneLines) {
  struct Case {
    int rows, cols;
    bool taken;
    int prompt_after;
  } cases[] = {
      {24, 80, true, 23},     // as today
      {50, 132, true, 49},    // a 50-row window
      {10, 40, true, 9},      // the smallest taken
      {200, 200, true, 199},  // the largest taken
      {9, 80, false, 23},     // too few rows: passed over, 24 rows as when nothing is known
      {50, 39, false, 23},    // too few columns
      {201, 80, false, 23},   // too many
      {999, 999, false, 23},  // a board's "unknown"
      {1, 1, false, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    ReadyDoor od(false);
    od.w.script.line("\r");
    EXPECT_EQ(set_screen_size(od.d->term, c.rows, c.cols, Origin::kDefault), c.taken);
    EXPECT_EQ(lines_before_prompt(od, 300), c.prompt_after);
  }
}

// The lines after which the more-prompt came, in a listing of `lines` lines, the line's window
// becoming `to` before line `resize_at` (a report counted when `reported`).
std::vector<int> prompts_in(ReadyDoor& od, int lines, int resize_at, const Line::Window& to,
                            bool reported) {
  std::vector<int> after;
  clear_screen(od.d->term);
  od.take_sent();
  for (int i = 1; i <= lines; ++i) {
    if (i == resize_at) {
      od.line->win = to;
      if (reported) ++od.line->reports;
    }
    show_line(od.d->term, "L" + std::to_string(i));
    if (od.take_sent().find("[ENTER] to continue") != std::string::npos) after.push_back(i);
  }
  return after;
}

TEST(ScreenSize, AResizeMidListingCountsFromTheNextPage) {
  for (bool pty : {true, false}) {
    SCOPED_TRACE(pty ? "a pseudo-terminal resized" : "a NAWS report");
    Origin from = pty ? Origin::kTerminalWindow : Origin::kTelnetNaws;
    ReadyDoor od(false);
    Terminal& t = od.d->term;
    set_screen_size(t, 30, 80, from);
    t.window_seen = od.line->win = {30, 80, from};
    t.window_polled = pty;
    t.window_reports_seen = od.line->reports = pty ? 0 : 1;
    od.w.script.line("\r").line("\r").line("\r");
    // The window grows to 40 rows at line 10: the page under way keeps its 29 lines.
    auto after = prompts_in(od, 120, 10, {40, 100, from}, !pty);
    EXPECT_EQ(after, (std::vector<int>{29, 68, 107}));
    EXPECT_EQ(t.cols, 100);
    EXPECT_EQ(t.size_source, from);
    // A window out of range changes nothing.
    od.w.script.line("\r").line("\r");
    after = prompts_in(od, 80, 5, {999, 999, from}, !pty);
    EXPECT_EQ(after, (std::vector<int>{39, 78}));
  }
}

// The first NAWS report answers the door's question: BBSDEV.DRP's size stands; a later one
// is a resize. Without BBSDEV.DRP the first report is taken.
TEST(ScreenSize, TheFirstNawsReportLeavesBbsdevDrpsSize) {
  for (Origin source : {Origin::kBbsdevDrp, Origin::kDefault}) {
    SCOPED_TRACE(origin_text(source));
    ReadyDoor od(false);
    Terminal& t = od.d->term;
    if (source == Origin::kBbsdevDrp) set_screen_size(t, 50, 132, source);
    od.line->win = {30, 100, Origin::kTelnetNaws};
    od.line->reports = 1;
    start_page(t);
    EXPECT_EQ(t.rows, source == Origin::kBbsdevDrp ? 50 : 30);
    od.line->win = {40, 90, Origin::kTelnetNaws};
    od.line->reports = 2;
    start_page(t);
    EXPECT_EQ(t.rows, 40);
    EXPECT_EQ(t.page_lines, 39);
  }
}

TEST(ScreenSize, DescriptionForTheSysop) {
  ReadyDoor od(false);
  od.d->term.charset = Charset::kUtf8;
  od.d->term.charset_source = Origin::kBbsdevDrp;
  set_screen_size(od.d->term, 50, 132, Origin::kTelnetNaws);
  EXPECT_EQ(describe_charset_and_size(od.d->term),
            "character set UTF-8 (BBSDEV.DRP), screen 50 rows by 132 columns (telnet NAWS)");
}

}  // namespace
}  // namespace vormica
