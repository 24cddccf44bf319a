// The session clock, status line, sysop keys, chat and the enforced limits, over the fakes.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/sysop_door.h"
#include "sysop/sysop.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

using testing::SysopDoor;

Key fkey(Key::Kind k) { return Key{k, 0}; }

// The longest line in `sent` (lines end at CR LF).
size_t longest_line(const std::string& sent) {
  size_t longest = 0;
  for (size_t at = 0; at < sent.size();) {
    size_t end = sent.find("\r\n", at);
    if (end == std::string::npos) end = sent.size();
    longest = std::max(longest, end - at);
    at = end + 2;
  }
  return longest;
}

bool screen_has(const ScreenModel& m, const std::string& text) {
  for (int r = 1; r <= 25; ++r)
    if (m.row_text(r).find(text) != std::string::npos) return true;
  return false;
}

TEST(Clock, SecondsAndAllowance) {
  SysopDoor od(false);
  struct C {
    int h, m, s;
    float expect;
  } cases[] = {{0, 0, 0, 0}, {23, 59, 59, 86399}, {10, 30, 15, 37815}};
  for (auto& c : cases) {
    SysopDoor o(false);
    o.w.clock.set(c.h, c.m, c.s);
    EXPECT_EQ(o.d->clock.seconds_since_midnight(), c.expect);
  }
  od.w.clock.set(23, 50, 0);
  od.d->sysop.allowance_minutes = 30;
  od.d->caller.graphics_mode = ColorMode::kPlain;
  start_allowance(od.d->sysop, od.d->clock, od.d->config);
  set_ansi_color(od.d->term, od.d->caller);
  EXPECT_EQ(od.d->sysop.logoff_at, 87600);
  EXPECT_EQ(od.d->term.ansi_color, 0);
  od.d->sysop.allowance_minutes = 1.5;
  od.d->caller.graphics_mode = ColorMode::kAnsi;
  start_allowance(od.d->sysop, od.d->clock, od.d->config);
  set_ansi_color(od.d->term, od.d->caller);
  EXPECT_EQ(od.d->sysop.logoff_at - od.d->clock.seconds_since_midnight(), 90);
  EXPECT_EQ(od.d->term.ansi_color, 1);
}

TEST(StatusLine, ColumnsAndColors) {
  SysopDoor od(false);
  od.d->cmd.node_id = " 2";
  od.d->term.screen.move(7, 3);
  draw_status_line(od.d->term, od.d->caller, od.d->cmd.node_id);
  const ScreenModel& m = od.d->term.screen;
  std::string row = m.row_text(25);
  EXPECT_EQ(row.substr(0, 10), "John Smith");
  EXPECT_EQ(row.substr(54, 8), "Node:  2");
  EXPECT_EQ(row.substr(69, 8), "10:00:00");
  EXPECT_EQ(m.cell(25, 1).fg, 11);
  EXPECT_EQ(m.cell(25, 78).bg, 1);
  EXPECT_EQ(m.cell(25, 79).bg, 0);
  EXPECT_EQ(m.fg(), 7);
  EXPECT_EQ(m.row(), 7);  // the interrupted output goes on where it was
}

// ---- F8 ----

struct F8Prompt {
  int seconds_left;
  std::string prompt;
};

TEST(AdjustTime, PromptFigures) {
  const F8Prompt cases[] = {{25 * 60, "[ 25 ]"}, {59, "[ 0 ]"}, {-120, "[-2 ]"}, {-30, "[ 0 ]"}};
  for (auto& c : cases) {
    SysopDoor od(false);
    od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + c.seconds_left;
    od.w.script.key(fkey(Key::kF8)).keys("\r").line("x\r");
    read_reply(od.d->term);
    EXPECT_TRUE(screen_has(od.d->term.screen, "Minutes till user forced off? " + c.prompt))
        << c.seconds_left;
  }
}

// The prompt never wraps on the sysop's 80 columns: from far right it starts a line of its
// own, and the answer stops at the 79th column.
TEST(AdjustTime, PromptFitsTheLocalScreen) {
  struct C {
    int col, prompt_row;
  } cases[] = {{1, 5}, {30, 5}, {45, 6}, {70, 6}};
  for (auto& c : cases) {
    SysopDoor od(false);
    od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 25 * 60;
    od.d->term.screen.move(5, c.col);
    od.w.script.keys(std::string(60, '7') + "\r");
    adjust_time(od.d->term, od.d->sysop, od.d->clock);
    const ScreenModel& m = od.d->term.screen;
    std::string row = m.row_text(c.prompt_row);
    EXPECT_NE(row.find("Minutes till user forced off? [ 25 ] 7"), std::string::npos) << c.col;
    EXPECT_LE(row.size(), 79u) << c.col;
    EXPECT_EQ(m.row_text(c.prompt_row + 1).rfind("YOU MUST BE OFF", 0), 0u) << c.col;  // no wrap
  }
}

TEST(AdjustTime, AnswersTellTheCaller) {
  struct C {
    std::string answer, line;
    float seconds;
  } cases[] = {{"10", "YOU MUST BE OFF in 10 minutes!", 600},
               {" 2.5 ", "YOU MUST BE OFF in 2.5 minutes!", 150},
               {"-5", "YOU MUST BE OFF in-5 minutes!", -300},
               {"abc", "YOU MUST BE OFF in 0 minutes!", 0}};
  for (auto& c : cases) {
    SysopDoor od(false);
    od.w.script.keys(c.answer + "\r");
    adjust_time(od.d->term, od.d->sysop, od.d->clock);
    EXPECT_EQ(od.take_sent(),
              c.line + "\r\nPlease complete what you are doing within that time\r\n\r\n");
    EXPECT_EQ(od.d->sysop.logoff_at - od.d->clock.seconds_since_midnight(), c.seconds);
  }
}

// The same F8 from a monitor: a whole number of minutes only, and 0 only when the sysop says
// Y to ending the call; a refusal changes nothing and tells the caller nothing.
TEST(AdjustTime, AnswersAtAMonitor) {
  const std::string told = "\r\nPlease complete what you are doing within that time\r\n\r\n";
  struct C {
    std::string typed, note, line;
    float seconds;  // left after it; 600 is the figure before
  } cases[] = {
      {"abc\r", "Minutes must be a whole number from 0 to 9999: nothing changed", "", 600},
      {"-5\r", "Minutes must be a whole number from 0 to 9999: nothing changed", "", 600},
      {"2.5\r", "Minutes must be a whole number from 0 to 9999: nothing changed", "", 600},
      {"10000\r", "Minutes must be a whole number from 0 to 9999: nothing changed", "", 600},
      {"0\rN\r", "Nothing changed", "", 600},
      {"0\r\r", "Nothing changed", "", 600},
      {"0\ry\r", "", "YOU MUST BE OFF in 0 minutes!", 0},
      {" 30 \r", "", "YOU MUST BE OFF in 30 minutes!", 1800},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SysopDoor od(false);
    od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 600;
    od.d->term.editor.type_ahead("Y\r");
    od.w.script.keys(c.typed);
    adjust_time(od.d->term, od.d->sysop, od.d->clock, /*checked=*/true);
    EXPECT_EQ(od.take_sent(), c.line.empty() ? "" : c.line + told);
    EXPECT_EQ(od.d->sysop.logoff_at - od.d->clock.seconds_since_midnight(), c.seconds);
    EXPECT_EQ(od.d->term.editor.typed_ahead(), c.line.empty() ? "Y\r" : "");
    const ScreenModel& m = od.d->term.screen;
    if (!c.note.empty()) {
      EXPECT_EQ(m.row_text(m.row() - 1), c.note);
      EXPECT_EQ(m.col(), 1);
    }
    EXPECT_EQ(screen_has(m, "0 minutes ends the call now. End it? (Y/N)"), c.typed[0] == '0');
  }
}

// What the sysop's keys send the caller starts a line of its own: after a prompt that keeps
// the cursor, and after half a reply, a line end comes first; at the start of a line none.
TEST(AdjustTime, MessagesStartALineOfTheirOwn) {
  const std::string told = "YOU MUST BE OFF in 5 minutes!\r\n";
  struct C {
    bool prompt_stays;
    std::string typed, before;
  } cases[] = {{true, "", "Pick: \r\n"}, {true, "ab", "Pick: ab\r\n"}, {false, "", "Pick:\r\n"},
               {false, "ab", "Pick:\r\nab\r\n"}};
  for (auto& c : cases) {
    SysopDoor od(false);
    if (c.prompt_stays) show(od.d->term, "Pick: ");
    else show_line(od.d->term, "Pick:");
    od.w.script.line(c.typed).key(fkey(Key::kF8)).keys("5\r").line("z\r");
    read_reply(od.d->term);
    std::string sent = od.take_sent();
    EXPECT_EQ(sent.substr(0, c.before.size() + told.size()), c.before + told) << c.typed;
  }
}

TEST(AdjustTime, EmptyAnswerChangesNothing) {
  SysopDoor od(false);
  od.d->sysop.logoff_at = 1234;
  od.d->term.editor.type_ahead("Y\r");
  od.w.script.keys("  \r");
  adjust_time(od.d->term, od.d->sysop, od.d->clock);
  EXPECT_EQ(od.take_sent(), "");
  EXPECT_EQ(od.d->sysop.logoff_at, 1234);
  EXPECT_EQ(od.d->term.editor.typed_ahead(), "Y\r");
}

TEST(AdjustTime, DropsHalfTypedReplyAndTypeAhead) {
  SysopDoor od(false);
  od.d->term.editor.discard();
  od.w.script.line("ab").key(fkey(Key::kF8)).keys("5\r").line("cd\r");
  EXPECT_EQ(read_reply(od.d->term), "cd");
  EXPECT_EQ(od.d->term.editor.typed_ahead(), "");
}

// ---- F9 ----

TEST(ToggleSnoop, OnThenOff) {
  SysopDoor od(false);
  od.d->term.snoop = 0;
  od.w.script.key(fkey(Key::kF9)).line("one\r").key(fkey(Key::kF9)).line("two\r");
  // Output while snoop is off is kept aside; F9 shows it at once, with the status line.
  show(od.d->term, "Pick one:");
  read_reply(od.d->term);
  const ScreenModel& m = od.d->term.screen;
  EXPECT_EQ(od.d->term.snoop, -1);
  EXPECT_EQ(m.row_text(1), "Pick one:one");
  EXPECT_EQ(m.row(), 2);
  EXPECT_EQ(m.row_text(25).substr(0, 10), "John Smith");
  // Off: the text area is cleared but for the hint; the status line stays.
  read_reply(od.d->term);
  EXPECT_EQ(od.d->term.snoop, 0);
  EXPECT_EQ(m.row_text(1), kSnoopHint);
  for (int r = 2; r <= 24; ++r) EXPECT_EQ(m.row_text(r), "") << r;
  EXPECT_EQ(m.row_text(25).substr(0, 10), "John Smith");
  EXPECT_EQ(m.row(), 2);
  EXPECT_TRUE(m.cursor_visible());
  // The caller's screen went on aside: "two" after the mirrored screen.
  EXPECT_EQ(od.d->term.caller_screen.row_text(1), "Pick one:one");
  EXPECT_EQ(od.d->term.caller_screen.row_text(2), "two");
}

TEST(SysopKeys, F9AndF10DoNothingLocally) {
  SysopDoor od(false, /*local=*/true);
  od.d->term.snoop = 0;
  od.w.script.key(fkey(Key::kF9)).key(fkey(Key::kF10)).keys("ok\r");
  EXPECT_EQ(read_reply(od.d->term), "ok");
  EXPECT_EQ(od.d->term.snoop, 0);
  EXPECT_FALSE(screen_has(od.d->term.screen, "SNOOP ON"));
  EXPECT_FALSE(screen_has(od.d->term.screen, "chat"));
}

// ---- F10 ----

TEST(Chat, BothSidesAndClosing) {
  SysopDoor od(false);
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 600;
  // The caller has typed "ab" of a reply when the sysop opens the chat.
  od.w.script.line("ab")
      .key(fkey(Key::kF10))
      .keys("Hi\r\b")
      .advance(300)
      .line(std::string("yo\r\x7f") + "\x1b[A")
      .line("x\r");
  const std::string reply = read_reply(od.d->term);
  std::string sent = od.take_sent();
  // At the end the screen the chat found is drawn again (the clear, its one row, the cursor
  // after the reply typed so far), and the reply is kept.
  std::string expected_chat =
      "ab\r\n\r\nYo!  This is Jane,\r\nHi\r\n\b \byo\r\n\x7f\r\nChat mode terminated\r\n"
      "\f\x1b[2J\x1b[H\x1b[1;1Hab\x1b[1;3H";
  EXPECT_EQ(sent.substr(0, expected_chat.size()), expected_chat);
  // The rest of the cursor key was read by the line input: '[' and 'A' then x.
  EXPECT_EQ(reply, "ab[Ax");
  EXPECT_EQ(od.d->sysop.logoff_at - od.d->clock.seconds_since_midnight(), 600);
  // The local screen, which mirrors the caller's, is given back too.
  EXPECT_FALSE(screen_has(od.d->term.screen, "SysOp - Hit ESC to exit chat mode"));
  EXPECT_EQ(od.d->term.screen.row_text(1), "ab[Ax");
}

// The chat ends by giving the caller the screen it found: the text rows in their colors (the
// prompt, placed, in bright yellow; the reply), the cursor where it was, and the caller goes on
// typing there, in the colors in force before the chat. Placed output after it lands among
// what it belongs to, not among the chat's lines, which scrolled the screen.
TEST(Chat, GivesTheCallerTheScreenItFound) {
  struct C {
    bool stays;
    std::string typed, again;
  } cases[] = {
      {true, "", "\x1b[12;20H\x1b[0;33;40;1mYour choice:\x1b[0m\x1b[12;33H"},
      {true, "ab", "\x1b[12;20H\x1b[0;33;40;1mYour choice: ab\x1b[0m\x1b[12;35H"},
      {false, "ab", "\x1b[12;20H\x1b[0;33;40;1mYour choice:\x1b[13;1Hab\x1b[0m\x1b[13;3H"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.typed + (c.stays ? " after a prompt that stays" : " after a prompt line"));
    SysopDoor od(true);
    show_line(od.d->term, "Title", {.fg = 2, .row = 2, .col = 30});
    const Pen pen{.fg = 3, .bright = true, .row = 12, .col = 20};
    if (c.stays) show(od.d->term, "Your choice: ", pen);
    else show_line(od.d->term, "Your choice:", pen);
    od.d->term.look.fg = 6;  // the color in force when the chat begins
    od.w.script.line(c.typed).key(fkey(Key::kF10)).keys("1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r11\r12\r\x1b").line("c\r");
    od.take_sent();
    const ScreenModel found = od.d->term.screen;
    const std::string reply = read_reply(od.d->term);
    std::string sent = od.take_sent();
    std::string end = "Chat mode terminated\r\x1b[0m\n";
    size_t at = sent.find(end);
    ASSERT_NE(at, std::string::npos) << sent;
    EXPECT_EQ(sent.substr(at + end.size()), "\x1b[0m\f\x1b[2J\x1b[H\x1b[2;30H\x1b[0;32;40mTitle" +
                                                c.again + "c\x1b[36;40m\r\x1b[0m\n")
        << sent;
    EXPECT_EQ(reply, c.typed + "c");
    EXPECT_EQ(od.d->term.look.fg, 6);
    // The local screen shows it again too: the rows as they were, nothing of the chat.
    const ScreenModel& m = od.d->term.screen;
    for (int r = 1; r <= 11; ++r) EXPECT_EQ(m.row_text(r), found.row_text(r)) << "row " << r;
    EXPECT_EQ(m.row_text(12).rfind("Your choice:", 19), 19u);
    EXPECT_FALSE(screen_has(m, "Chat mode terminated"));
    EXPECT_FALSE(screen_has(m, "Yo!"));
  }
}

TEST(Chat, SysopEscapeAndExtendedKeys) {
  SysopDoor od(false);
  od.d->term.snoop = 0;
  od.w.script.key(fkey(Key::kF10)).key(Key::extended(72)).keys("\x1b").line("z\r");
  read_reply(od.d->term);
  std::string sent = od.take_sent();
  EXPECT_NE(sent.find(std::string("\0H", 2)), std::string::npos);
  EXPECT_TRUE(screen_has(od.d->term.screen, "SysOp - Hit ESC to exit chat mode"));
  EXPECT_FALSE(screen_has(od.d->term.screen, "Chat mode terminated"));
}

TEST(Chat, AcrossMidnightKeepsTimeLeft) {
  SysopDoor od(false);
  od.w.clock.set(23, 58, 0);
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 600;
  od.w.script.key(fkey(Key::kF10)).advance(240).keys("\x1b").line("\r");
  read_reply(od.d->term);
  EXPECT_EQ(od.w.clock.t.hour, 0);
  EXPECT_EQ(od.d->sysop.logoff_at - od.d->clock.seconds_since_midnight(), 600);
}

// ---- F7 ----

TEST(HangUp, AskedFirstThenEndsTheCallAsTheSysops) {
  for (std::string answer : {"N\r", "\r", "Y\r", "y\r"}) {
    SCOPED_TRACE(answer);
    SysopDoor od(false);
    bool yes = answer[0] == 'Y' || answer[0] == 'y';
    od.w.script.line("a").key(fkey(Key::kF7)).keys(answer).line("b\r");
    try {
      const std::string reply = read_reply(od.d->term);
      EXPECT_FALSE(yes);
      EXPECT_EQ(reply, "ab");
      EXPECT_TRUE(screen_has(od.d->term.screen, "The caller stays on"));
    } catch (const DoorEnd& e) {
      EXPECT_TRUE(yes);
      EXPECT_EQ(e.status, kExitNormal);
      EXPECT_EQ(e.how, CallEnd::kSysopHangup);
    }
    EXPECT_TRUE(screen_has(od.d->term.screen, "Hang up on the caller? (Y/N)"));
    EXPECT_EQ(od.take_sent(), yes ? "a" : "ab\r\n");  // the caller is told nothing
  }
}

// ---- Limits ----

TEST(Limits, WarningThenForcedEnd) {
  SysopDoor od(false);
  od.d->sysop.allowance_enforced = true;
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 200;
  od.w.script.advance(30).advance(200);
  try {
    read_reply(od.d->term);
    FAIL();
  } catch (const DoorEnd& e) {
    EXPECT_EQ(e.status, 0);
  }
  std::string sent = od.take_sent();
  EXPECT_NE(sent.find("Warning: you have 3 minute(s) left in this door."), std::string::npos);
  EXPECT_NE(sent.find("Your time in this door is up."), std::string::npos);
  EXPECT_LE(longest_line(sent), 79u);
}

TEST(Limits, NoEnforcementWithoutAllowance) {
  SysopDoor od(false);
  od.d->sysop.allowance_enforced = false;
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight();
  od.w.script.advance(4000).line("still here\r");
  EXPECT_EQ(read_reply(od.d->term), "still here");
}

TEST(Limits, F8SetsAnEnforcedPoint) {
  SysopDoor od(false);
  od.d->sysop.allowance_enforced = false;
  od.w.script.key(fkey(Key::kF8)).keys("1\r").advance(61);
  EXPECT_THROW(read_reply(od.d->term), DoorEnd);
  EXPECT_NE(od.take_sent().find("Your time in this door is up."), std::string::npos);
}

TEST(Limits, ChatPastLogoffDoesNotEnd) {
  SysopDoor od(false);
  od.d->sysop.allowance_enforced = true;
  od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight() + 600;
  od.w.script.key(fkey(Key::kF10)).advance(900).keys("\x1b").line("ok\r");
  EXPECT_EQ(read_reply(od.d->term), "ok");
  EXPECT_EQ(od.d->sysop.logoff_at - od.d->clock.seconds_since_midnight(), 600);
}

TEST(Limits, IdleWarningAndEndCountFromLastKey) {
  SysopDoor od(false);
  od.d->config.inactivity_minutes = 3;
  od.w.script.advance(150).line("a").advance(150).line("b").advance(130).advance(60);
  EXPECT_THROW(read_reply(od.d->term), DoorEnd);
  std::string sent = od.take_sent();
  size_t warn = sent.find("Are you still there?");
  ASSERT_NE(warn, std::string::npos);
  EXPECT_GT(warn, sent.find('b'));  // no warning before the last key
  EXPECT_EQ(warn, sent.rfind("Are you still there?"));
  EXPECT_NE(sent.find("No input for too long."), std::string::npos);
  EXPECT_LE(longest_line(sent), 79u);
}

// The caller can read why the door ends before the board's screen follows; the sysop at a
// local session needs no pause.
TEST(Limits, EndsAfterTheReadingPause) {
  for (bool local : {false, true}) {
    for (bool idle : {false, true}) {
      SysopDoor od(false, local);
      if (idle) {
        od.d->config.inactivity_minutes = 1;
        od.d->sysop.idle_deadline = od.d->clock.seconds_since_midnight();
      } else {
        od.d->sysop.allowance_enforced = true;
        od.d->sysop.logoff_at = od.d->clock.seconds_since_midnight();
      }
      od.w.script.line("never read");
      EXPECT_THROW(od.controls.enforce_limits(), DoorEnd);
      EXPECT_EQ(od.w.clock.elapsed_ms, local ? 0 : 1500) << local << idle;
    }
  }
}

TEST(Limits, SysopKeysDuringAPauseActAtTheNextLine) {
  SysopDoor od(false);
  od.d->term.snoop = 0;
  od.w.script.key(fkey(Key::kF9)).line("b\r");
  EXPECT_TRUE(pause_for(od.d->term, kReadingPauseMs));
  EXPECT_EQ(od.d->term.snoop, 0);
  const std::string reply = read_reply(od.d->term);
  EXPECT_EQ(od.d->term.snoop, -1);
  EXPECT_EQ(reply, "b");
}

TEST(Limits, SessionAcrossMidnight) {
  SysopDoor od(false);
  od.w.clock.set(23, 50, 0);
  od.d->sysop.allowance_minutes = 30;
  start_allowance(od.d->sysop, od.d->clock, od.d->config);
  od.d->sysop.allowance_enforced = true;
  // At 00:05 the sysop's F8 offers 15 minutes; the caller is not thrown out at midnight.
  od.w.script.advance(900).key(fkey(Key::kF8)).keys("\r").line("z\r");
  const std::string reply = read_reply(od.d->term);
  EXPECT_TRUE(screen_has(od.d->term.screen, "Minutes till user forced off? [ 15 ]"));
  EXPECT_EQ(reply, "z");
}

}  // namespace
}  // namespace vormica
