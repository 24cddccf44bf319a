// The sender, color, line input, more-prompt and carrier watch, over the fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/fakes.h"
#include "terminal/terminal.h"

namespace vormica {
namespace {

using testing::ReadyDoor;

std::string esc(const std::string& tail) { return "\x1b" + tail; }

TEST(Sender, PositionedColorRequestIsOneWriteOfExactBytes) {
  ReadyDoor od(true);
  Terminal& s = od.d->term;
  int writes = od.line->writes;
  show_line(od.d->term, "Hello", {.fg = 3, .bright = true, .row = 5, .col = 30});
  EXPECT_EQ(od.take_sent(), esc("[33;40;1m") + esc("[5;30H") + "Hello\r" + esc("[0m") + "\n");
  EXPECT_EQ(od.line->writes, writes + 1);
  EXPECT_EQ(s.place.row, 0);
  EXPECT_EQ(s.place.col, 0);
  EXPECT_FALSE(s.look.bright);
  // The local screen shows it at row 5, column 30 in bright yellow (PC color 14).
  EXPECT_EQ(od.d->term.screen.row_text(5).substr(29), "Hello");
  EXPECT_EQ(od.d->term.screen.cell(5, 30).fg, 14);
}

// Row and column count from 1, and 0 stands for no position; a cursor sequence needs both.
struct FormCase {
  const char* name;
  bool ansi;
  bool stay;
  int row, col;
  std::string expected;
};

// Without ANSI the color and the reset are left out, but a full position still goes out as a
// cursor sequence. Row 5 with column 0 sends none, so the text goes where the cursor is.
TEST(Sender, FormsAndModes) {
  const FormCase cases[] = {
      {"plain line", false, false, 0, 0, "abc\r\n"},
      {"plain staying", false, true, 0, 0, "abc"},
      {"plain positioned keeps cursor sequence", false, false, 2, 3, esc("[2;3H") + "abc\r\n"},
      {"row without column is unpositioned", false, false, 5, 0, "abc\r\n"},
      {"ansi staying", true, true, 0, 0, esc("[37;40m") + "abc" + esc("[0m")},
  };
  for (const auto& c : cases) {
    ReadyDoor od(c.ansi);
    Terminal& s = od.d->term;
    const Pen at{.row = c.row, .col = c.col};
    if (c.stay) show(s, "abc", at);
    else show_line(s, "abc", at);
    EXPECT_EQ(od.take_sent(), c.expected) << c.name;
  }
}

TEST(Color, ClashAndSequences) {
  struct C {
    int fg, back;
    bool blink, bright;
    std::string seq;
    int fg_after, back_after;
  } cases[] = {
      {0, 0, 0, 0, esc("[37;40m"), 7, 0},  // black on black becomes white on black
      {5, 5, 0, 0, esc("[35;40m"), 5, 0},
      {7, 0, 1, 0, esc("[37;40;5m"), 7, 0},
      {4, 7, 0, 0, esc("[34;47m"), 4, 7},
      {2, 0, 1, 1, esc("[32;40;5;1m"), 2, 0},
  };
  for (auto& c : cases) {
    ReadyDoor od(true);
    Terminal& s = od.d->term;
    s.look.fg = c.fg, s.look.back = c.back, s.look.blink = c.blink, s.look.bright = c.bright;
    show(od.d->term, "");
    EXPECT_EQ(od.take_sent(), c.seq + esc("[0m"));
    EXPECT_EQ(s.look.fg, c.fg_after);
    EXPECT_EQ(s.look.back, c.back_after);
  }
}

TEST(Sender, LocalSessionSendsNothingAndShowsEverything) {
  ReadyDoor od(true, /*local=*/true);
  od.d->term.snoop = 0;
  od.d->term.look.fg = 6;
  od.d->term.look.bright = true;
  show_line(od.d->term, "local");
  EXPECT_EQ(od.d->term.screen.row_text(1), "local");
  EXPECT_EQ(od.d->term.screen.cell(1, 1).fg, 11);
  EXPECT_FALSE(od.d->term.look.bright);
}

TEST(Sender, SnoopOffShowsNothingLocally) {
  ReadyDoor od(true);
  od.d->term.snoop = 0;
  show_line(od.d->term, "secret");
  EXPECT_EQ(od.d->term.screen.row_text(1), "");
}

// A clear is sent as a line of its own, so its line end follows the homing of the cursor. That
// moves the cursor from row 1 to row 2, where the next unpositioned line starts.
TEST(Sender, ClearScreenThenUnpositionedWritesRow2) {
  ReadyDoor od(false);
  show_line(od.d->term, "junk");
  clear_screen(od.d->term);
  show_line(od.d->term, "row two");
  EXPECT_EQ(od.d->term.screen.row_text(1), "");
  EXPECT_EQ(od.d->term.screen.row_text(2), "row two");
  EXPECT_EQ(od.take_sent(), "junk\r\n\f\x1b[2J\x1b[H\r\nrow two\r\n");
}

TEST(Sender, ClearScreenClearsFormFeedAndAnsiTerminals) {
  for (bool ansi : {true, false}) {
    ReadyDoor od(ansi);
    Terminal& t = od.d->term;
    t.look.fg = 2;
    show_line(t, "junk");
    od.take_sent();
    clear_screen(t);
    std::string color = ansi ? esc("[32;40m") : "";
    std::string reset = ansi ? esc("[0m") : "";
    EXPECT_EQ(od.take_sent(), color + "\f" + esc("[2J") + esc("[H") + "\r" + reset + "\n") << ansi;
    // The local screen clears on the form feed alone and shows no escape bytes.
    EXPECT_EQ(t.screen.row_text(1), "") << ansi;
    EXPECT_EQ(t.screen.row(), 2) << ansi;
  }
}

// ---- Line input ----

struct ReplyCase {
  const char* name;
  std::string typed;
  std::string reply;
  // What a semicolon leaves for later reads: each further answer with a carriage return behind it.
  // "M;2;Y" returns "M" and leaves "2\rY\r"; "A;" leaves "\r", which is one empty answer.
  std::string type_ahead_after;
};

TEST(LineInput, Replies) {
  const ReplyCase cases[] = {
      {"enter alone", "\r", "", ""},
      {"backspace erases", "AB\bC\r", "AC", ""},
      {"bell erases like backspace", "AB\aC\r", "AC", ""},
      {"backspace on empty line", "\b\bX\r", "X", ""},
      {"controls and 255 ignored", std::string("\t\n\x1b\xff") + "Z\r", "Z", ""},
      {"blank and the code page's letters accepted", std::string(" \x80\x81\x8e\x9a\xfe") + "\r",
       std::string(" \x80\x81\x8e\x9a\xfe"), ""},
      {"DEL erases like backspace", "3\x7f" "2\r", "2", ""},
      {"DEL inside an escape sequence ends it and erases", "ab\x1b[\x7f\r", "a", ""},
      {"DEL runs and DEL on an empty line", "\x7f\x7f" "ab\x7f\x7f\x7f" "c\r", "c", ""},
      {"semicolon splits", "M;2;Y\r", "M", "2\rY\r"},
      {"trailing semicolon", "A;\r", "A", "\r"},
      {"only a semicolon", ";\r", "", "\r"},
  };
  for (const auto& c : cases) {
    ReadyDoor od(false);
    od.w.script.line(c.typed);
    EXPECT_EQ(read_reply(od.d->term), c.reply) << c.name;
    EXPECT_EQ(od.d->term.editor.typed_ahead(), c.type_ahead_after) << c.name;
  }
}

// A and B are echoed, then the backspace and the DEL each take one letter back with "\b \b" (left,
// blank over it, left). The second backspace and DEL find an empty line and send nothing, so they
// can't eat into a prompt before the input. The tab is dropped without an echo, and C is echoed as
// usual.
TEST(LineInput, EchoAndEraseBytes) {
  ReadyDoor od(false);
  od.w.script.line("AB\b\x7f\b\x7f\tC\r");
  read_reply(od.d->term);
  EXPECT_EQ(od.take_sent(), "AB\b \b\b \bC\r\n");
}

// What the caller's terminal sends for keys that are not characters: the whole sequence is
// dropped, echoed and stored nowhere.
TEST(LineInput, EscapeSequencesAreDroppedWhole) {
  // The limit of 32 bytes counts the ESC and the bracket: of 40 digits 30 go with them, and 10
  // digits and the X remain as input. An X10 mouse report has three more bytes after its M, which
  // are dropped too; without that they would show up as typed text.
  const ReplyCase cases[] = {
      {"cursor up", "te\x1b[Aster\r", "tester", ""},
      {"application cursor key", "te\x1bOAster\r", "tester", ""},
      {"function key with parameters", "a\x1b[15~b\x1b[1;5Pc\r", "abc", ""},
      {"intermediate byte", "a\x1b[ @b\r", "ab", ""},
      {"SGR mouse report", "a\x1b[<0;12;5Mb\x1b[<0;12;5mc\r", "abc", ""},
      {"X10 mouse report", "a\x1b[M !!b\r", "ab", ""},
      {"lone ESC drops only itself", "a\x1bxb\r", "axb", ""},
      {"ESC ESC [ A", "a\x1b\x1b[Ab\r", "ab", ""},
      {"Enter inside a sequence still ends the line", "ab\x1b[1\r", "ab", ""},
      {"unterminated: 32 bytes dropped, the rest is input",
       "\x1b[" + std::string(40, '1') + "X\r", std::string(10, '1') + "X", ""},
  };
  for (const auto& c : cases) {
    ReadyDoor od(false);
    od.w.script.line(c.typed);
    EXPECT_EQ(read_reply(od.d->term), c.reply) << c.name;
    // No case here erases a letter, so the echo must be the reply itself and a line end; a byte of
    // a sequence that leaked out would show.
    EXPECT_EQ(od.take_sent(), c.reply + "\r\n") << c.name;
  }
}

TEST(LineInput, EscapeSequenceSplitAcrossReadsIsDroppedWhole) {
  for (const char* first : {"te\x1b", "te\x1b[", "te\x1b[1;"}) {
    ReadyDoor od(false);
    od.line->chunk = 4096;  // each script step is one read
    // Completes the sequence begun in the first read; the 2 takes off the letters "te". For
    // "te\x1b[" the size is 4, so the rest starts at index 2 and is "1;5A". The state of a
    // half-read sequence has to last from one read to the next.
    std::string rest = std::string("\x1b[1;5A").substr(std::string(first).size() - 2);
    od.w.script.line(first).line(rest + "ster\r");
    EXPECT_EQ(read_reply(od.d->term), "tester") << first;
  }
}

// Input that has arrived together is taken in one pass: the caller and the local screen see
// exactly what they see when it comes a byte at a time, and the pass's echo is one write.
TEST(LineInput, BulkIntakeIsByteExact) {
  const std::string inputs[] = {
      "AB\b\x7f\aC\tD\r",
      "te\x1b[Aster\x1b[<0;12;5Mb\x1b[M !!c\r",
      "M;2;Y\r",
      std::string(300, 'x') + "\b\by\r",
      "\x1b[" + std::string(40, '1') + "X\r",
      std::string("\x80\x81 ok\x1b\r"),
  };
  for (const std::string& in : inputs) {
    for (bool ansi : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(in) + (ansi ? " ANSI" : ""));
      std::string sent[2], reply[2], ahead[2], screen[2];
      for (int bulk = 0; bulk < 2; ++bulk) {
        ReadyDoor od(ansi);
        od.line->chunk = bulk ? 4096 : 1;
        od.w.script.line(in + "next\r");
        reply[bulk] = read_reply(od.d->term);
        ahead[bulk] = od.d->term.editor.typed_ahead();
        sent[bulk] = od.take_sent();
        for (int r = 1; r <= 24; ++r) screen[bulk] += od.d->term.screen.row_text(r) + "\n";
        // The bytes after the line end wait for the next line.
        const std::string next = read_reply(od.d->term);
        if (ahead[bulk].empty()) {
          EXPECT_EQ(next, "next");
        }
      }
      EXPECT_EQ(sent[0], sent[1]);
      EXPECT_EQ(reply[0], reply[1]);
      EXPECT_EQ(ahead[0], ahead[1]);
      EXPECT_EQ(screen[0], screen[1]);
    }
  }
}

TEST(LineInput, PasteIsEchoedInOneWrite) {
  ReadyDoor od(true);
  od.line->chunk = 4096;
  od.w.script.line(std::string(200, 'p') + "\r");
  int writes = od.line->writes;
  read_reply(od.d->term);
  EXPECT_EQ(od.line->writes, writes + 1);  // the echo and the line end together
  // The typed characters are echoed without a color sequence; only the line end is sent in color
  // and followed by a reset.
  EXPECT_EQ(od.take_sent(), std::string(200, 'p') + esc("[37;40m") + "\r" + esc("[0m") + "\n");
}

TEST(LineInput, AnsiEnterEchoCarriesColorAndReset) {
  ReadyDoor od(true);
  od.d->term.look.fg = 3;
  od.w.script.line("x\r");
  read_reply(od.d->term);
  EXPECT_EQ(od.take_sent(), "x" + esc("[33;40m") + "\r" + esc("[0m") + "\n");
}

// Characters past the 255th are dropped from the reply but still echoed, so 300 typed letters give
// 300 on the caller's screen and 255 in the result.
TEST(LineInput, KeepsFirst255CharactersButEchoesAll) {
  ReadyDoor od(false);
  std::string typed(300, 'k');
  od.w.script.line(typed + "\r");
  EXPECT_EQ(read_reply(od.d->term), std::string(255, 'k'));
  EXPECT_EQ(od.take_sent(), typed + "\r\n");
}

TEST(LineInput, TypeAheadAnswersNextInputsWithEcho) {
  ReadyDoor od(false);
  od.w.script.line("A;B;C\r");
  // The first read echoes the whole line as typed, semicolons included, and queues B and C. Each
  // later read then echoes its own answer with a line end, as if it had just been typed. The
  // script has no more input, so those answers can come only from the queue.
  read_reply(od.d->term);
  EXPECT_EQ(read_reply(od.d->term), "B");
  EXPECT_EQ(read_reply(od.d->term), "C");
  EXPECT_EQ(od.take_sent(), "A;B;C\r\nB\r\nC\r\n");
}

// With a local key and a line byte both waiting, the local key goes first, and the two sources
// feed one reply.
TEST(LineInput, LocalKeyIsTakenBeforeModemByte) {
  ReadyDoor od(false);
  od.w.script.keys("L").line("M\r");
  EXPECT_EQ(read_reply(od.d->term), "LM");
}

// The carriage return alone ends the first line, so the line feed is the first byte the second
// read meets. Were it taken as a line end, the second reply would be empty instead of "N".
TEST(LineInput, LineFeedAfterCarriageReturnIsIgnoredNextTime) {
  ReadyDoor od(false);
  od.w.script.line("Y\r\nN\r");
  read_reply(od.d->term);
  EXPECT_EQ(read_reply(od.d->term), "N");
}

TEST(LineInput, LocalEraseReachesScreenEvenWithSnoopOff) {
  ReadyDoor od(false);
  od.d->term.snoop = 0;
  od.d->term.screen.move(3, 10);
  od.w.script.line("ab\b\r");
  read_reply(od.d->term);
  // Typed characters are not mirrored, but the erase moved the local cursor left.
  EXPECT_EQ(od.d->term.screen.row_text(3), "");
}

// The text of the answer doesn't matter: it is echoed and the wait is over at its Enter. The
// prompt is placed at row 24, column 27.
TEST(LineInput, WaitEnterPromptAndAnyReply) {
  ReadyDoor od(false);
  od.w.script.line("whatever\r");
  wait_enter(od.d->term);
  EXPECT_EQ(od.take_sent(), esc("[24;27H") + "PRESS <ENTER> TO CONTINUE\r\nwhatever\r\n");
}

// ---- Pauses ----

TEST(Pause, WaitsOnTheClockAndLeavesWhatArrivesForTheNextLine) {
  ReadyDoor od(false);
  od.w.script.keys("k").line("b\r");
  long before = od.w.clock.elapsed_ms;
  EXPECT_TRUE(pause_for(od.d->term, kReadingPauseMs));
  EXPECT_EQ(od.w.clock.elapsed_ms - before, 1500);
  // The key and the line are one script step each, and both must still be queued after the pause.
  // A pause that read its input would lose the start of the caller's next answer.
  EXPECT_EQ(od.w.script.steps.size(), 2u);  // nothing read
  EXPECT_EQ(od.take_sent(), "");
  EXPECT_EQ(read_reply(od.d->term), "kb");
}

TEST(Pause, AHangUpCutsItShort) {
  ReadyDoor od(false);
  od.w.script.advance(0).hangup();
  long before = od.w.clock.elapsed_ms;
  // Carrier loss is told by the return value here: the pause gives back false before its 1500 ms
  // are up and doesn't throw DoorEnd as a read does.
  EXPECT_FALSE(pause_for(od.d->term, kReadingPauseMs));
  EXPECT_LT(od.w.clock.elapsed_ms - before, 1500);
}

// ---- Carrier watch ----

TEST(Carrier, HangUpWhileWaitingEndsDoorWithMessageWhenSnooping) {
  ReadyDoor od(false);
  od.w.script.line("ab").hangup();
  // The exception is caught by hand so that its status can be checked; a lost carrier ends the
  // door with status 0.
  try {
    read_reply(od.d->term);
    FAIL() << "the door should have ended";
  } catch (const DoorEnd& e) {
    EXPECT_EQ(e.status, 0);
  }
  bool found = false;
  // The message follows directly on what was typed, with no line end between, so the row starts
  // with "ab". All 24 text rows are searched, so the test doesn't depend on the row the input was
  // on.
  for (int r = 1; r <= 24; ++r) found |= od.d->term.screen.row_text(r) == "ab(**CARRIER DROPPED**)";
  EXPECT_TRUE(found);
}

TEST(Carrier, SilentWithSnoopOffAndNeverCheckedLocally) {
  ReadyDoor od(false);
  od.d->term.snoop = 0;
  od.w.script.hangup();
  EXPECT_THROW(read_reply(od.d->term), DoorEnd);
  EXPECT_EQ(od.d->term.screen.row_text(1), "");

  ReadyDoor local(false, true);
  // A local door must come back from this call; an exception would fail the test.
  check_carrier(local.d->term);  // returns: no modem to watch
}

TEST(Carrier, SighupCountsAsCarrierLoss) {
  ReadyDoor od(false);
  // The flag alone is enough: no hang-up is scripted on the line, and the check doesn't have to
  // wait for input.
  od.w.hangup_flag = 1;
  EXPECT_THROW(check_carrier(od.d->term), DoorEnd);
}

// ---- More-prompt ----

TEST(MorePrompt, EveryTwentyThreeCountedLines) {
  ReadyDoor od(false);
  // The Enter has to be queued first, because the prompt comes up inside the 23rd show_line and
  // waits for its answer there.
  od.w.script.line("\r");
  clear_screen(od.d->term);
  for (int i = 0; i < 23; ++i) {
    show_line(od.d->term, "line");
  }
  std::string sent = od.take_sent();
  EXPECT_NE(sent.find("line\r\n[ENTER] to continue, [E] to end \r\n"), std::string::npos);
  // The first and the last place of the text are the same, which means it was sent once only.
  EXPECT_EQ(sent.find("[ENTER]"), sent.rfind("[ENTER]"));
}

// The page a placed line fills ends at a more-prompt in that place, and the answer's line end
// comes there too; the line after it is at the cursor again.
TEST(MorePrompt, APlacedLineThatFillsThePagePlacesItsPrompt) {
  // Clearing starts the count at 0, so the 22 plain lines and the placed one make 23, the full
  // page of a 24-row screen.
  ReadyDoor od(false);
  od.w.script.line("\r");
  clear_screen(od.d->term);
  for (int i = 0; i < 22; ++i) show_line(od.d->term, "line");
  od.take_sent();
  show_line(od.d->term, "PRESS", {.row = 24, .col = 27});
  show_line(od.d->term, "after");
  // The position is sent three times: for the line, for the prompt, and for the line end of the
  // answer. It then lapses, so "after" has no cursor sequence.
  EXPECT_EQ(od.take_sent(), esc("[24;27H") + "PRESS\r\n" + esc("[24;27H") +
                                "[ENTER] to continue, [E] to end " + esc("[24;27H") + "\r\nafter\r\n");
}

TEST(Sender, AFormFeedLineClearsAsClearScreenDoes) {
  ReadyDoor a(true), b(true);
  show_line(a.d->term, "\f", {.fg = 2});
  clear_screen(b.d->term, {.fg = 2});
  EXPECT_EQ(a.take_sent(), b.take_sent());
  // The clear starts a new page and isn't counted as a line on it; a count of 1 would bring the
  // next more-prompt a line early.
  EXPECT_EQ(a.d->term.line_count, 0);
}

TEST(MorePrompt, AnswersAndColors) {
  struct C {
    std::string reply, answer;
  } cases[] = {{"yes\r", "Q"}, {"q\r", "q"}, {"\r", ""}, {"E\r", "Q"}};
  for (auto& c : cases) {
    ReadyDoor od(true);
    od.d->term.look.fg = 1;
    od.w.script.line(c.reply);
    EXPECT_EQ(more_prompt(od.d->term), c.answer);
    EXPECT_EQ(od.d->term.look.fg, 1);
    EXPECT_EQ(od.d->term.look.back, 0);
    std::string sent = od.take_sent();
    EXPECT_EQ(sent.substr(0, 8), esc("[34;47m"));
  }
}

TEST(MorePrompt, TypeAheadAnswersWithoutWaiting) {
  ReadyDoor od(false);
  od.d->term.editor.type_ahead("e\r");
  EXPECT_EQ(more_prompt(od.d->term), "Q");
  EXPECT_EQ(od.w.waiter.waits, 0);
}

TEST(MorePrompt, EEndsARunningListing) {
  ReadyDoor od(false);
  // Ending a listing goes through a flag: with one running, E sets listing_ended as well as
  // returning its answer.
  od.d->term.listing_active = true;
  od.w.script.line("e\r");
  more_prompt(od.d->term);
  EXPECT_TRUE(od.d->term.listing_ended);
}

// E's erase goes up as many rows as the prompt and everything echoed after it took on each
// screen: the caller's at its own width, the local one at 80, from the prompt's column, with a
// reply's part after a semicolon counted too. The listing's last line stays on both.
TEST(MorePrompt, EErasesTheRowsThePromptAndReplyTookAtEachWidth) {
  struct C {
    const char* name;
    int cols;
    std::string typed;
    bool placed;  // the page ends with a line placed at row 24, column 27, and the prompt there
    int caller_rows;
  } cases[] = {
      {"E alone", 80, "E", false, 1},
      {"prompt and reply fill the row exactly", 80, "E" + std::string(47, 'x'), false, 1},
      {"one column more wraps", 80, "E" + std::string(48, 'x'), false, 2},
      {"a wide screen wraps later", 132, "E" + std::string(60, 'x'), false, 1},
      {"a narrow screen wraps sooner", 40, "E" + std::string(10, 'x'), false, 2},
      {"the part after a semicolon counts", 80, "E;" + std::string(50, 'x'), false, 2},
      {"an erased character does not", 80, "E" + std::string(48, 'x') + "\x7f", false, 1},
      {"a placed prompt counts from its column", 80, "E" + std::string(30, 'x'), true, 2},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    ReadyDoor od(false);
    Terminal& t = od.d->term;
    t.cols = c.cols;
    clear_screen(t);
    for (int i = 0; i < (c.placed ? 21 : 1); ++i) show_line(t, "line");
    show_line(t, "last");
    od.take_sent();
    t.listing_active = true;
    od.w.script.line(c.typed + "\r");
    if (c.placed) {
      show_line(t, "PRESS", {.row = 24, .col = 27});
      show_line(t, "after");  // the page is full: the prompt comes first, where PRESS was
      EXPECT_TRUE(t.listing_ended);
    } else {
      EXPECT_EQ(more_prompt(t), "Q");
    }
    std::string sent = od.take_sent();
    int ups = 0;
    for (size_t at = 0; (at = sent.find("\x1b[A\x1b[K", at)) != std::string::npos; at += 6) ++ups;
    EXPECT_EQ(ups, c.caller_rows);
    std::string screen;
    for (int r = 1; r <= 24; ++r) screen += t.screen.row_text(r) + "|";
    EXPECT_NE(screen.find("|last|"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[ENTER]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('x'), std::string::npos) << screen;
  }
}

// ---- Screen model ----

TEST(ScreenModel, ScrollsTextAreaButNotStatusRow) {
  ScreenModel m;
  m.move(25, 1);
  m.write("status");
  // Row 24 is the last row that scrolls, so the line end moves "bottom" up to row 23 and leaves
  // row 25 in place.
  m.move(24, 1);
  m.write("bottom");
  m.line_end();
  EXPECT_EQ(m.row_text(23), "bottom");
  EXPECT_EQ(m.row_text(25), "status");
  m.write("\f");
  EXPECT_EQ(m.row_text(23), "");
  EXPECT_EQ(m.row_text(25), "status");
  EXPECT_EQ(m.row(), 1);
  // 0x1D moves the cursor left without erasing, so the c replaces the b. The literal is split
  // because c is a hex digit and would otherwise become part of the escape.
  m.write("ab\x1d" "c");
  EXPECT_EQ(m.row_text(1), "ac");
}

// The screen as its rules say, cell by cell, for the model to be compared with.
struct PlainScreen {
  using Cell = ScreenModel::Cell;
  // The last row is the status row, which scrolls and clears leave alone. Arrays count from 0,
  // while row and col below count from 1 as in the model.
  Cell cells[25][80];
  // fg goes from 0 to 31: the low four bits are the color, and bit 16 means blink.
  int row = 1, col = 1, fg = 7, bg = 0;
  // Empty cells take the colors now in force, not the defaults, but never blink: with fg 18 a
  // blank has color 2.
  Cell blank() const { return {' ', static_cast<uint8_t>(fg & 15), static_cast<uint8_t>(bg), false}; }
  void clear_text_area() {
    for (int r = 0; r < 24; ++r)
      for (Cell& c : cells[r]) c = blank();
    row = col = 1;
  }
  // Rows are really copied here, row 1 over row 0 and so on downwards, so each row is read before
  // it is overwritten. This slow way is what the model's ring has to match.
  void scroll() {
    for (int r = 0; r < 23; ++r)
      for (int c = 0; c < 80; ++c) cells[r][c] = cells[r + 1][c];
    for (Cell& c : cells[23]) c = blank();
  }
  // On row 25 neither branch applies: a line feed there neither scrolls nor moves the cursor.
  void down() {
    if (row == 24) scroll();
    else if (row < 24) ++row;
  }
  void line_end() {
    col = 1;
    down();
  }
  // A line feed keeps the column, and a carriage return keeps the row. Bytes are taken as
  // unsigned, so that those from 0x80 up count as glyphs with their own values.
  void write(std::string_view bytes) {
    for (unsigned char b : bytes) {
      if (b == 12) clear_text_area();
      else if (b == 29) col = std::max(1, col - 1);
      else if (b == 13) col = 1;
      else if (b == 10) down();
      else {
        cells[row - 1][col - 1] = {b, static_cast<uint8_t>(fg & 15), static_cast<uint8_t>(bg), (fg & 16) != 0};
        // The wrap comes as soon as column 80 is filled, not when the next glyph arrives. On the
        // status row there is no wrap: the cursor stays at column 80, and further glyphs overwrite
        // that cell.
        if (col < 80) ++col;
        else if (row < 25) line_end();
      }
    }
  }
};

// Random writes, line ends, moves, colors and clears go to the model and to the plain screen,
// the model read after every step or only now and then: its ring of rows, its runs of glyphs
// and its wraps show what the screen's rules give.
TEST(ScreenModel, ShowsWhatTheRulesGive) {
  // The fixed seed makes each run repeat the same steps, so a failing step number can be found
  // again. The generator uses the upper bits because the low bits of such a sequence repeat after
  // a few values.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // Reading cells is part of the test: a comparison after each step shows the model with nothing
  // piled up, a rare one shows it after many writes.
  auto same = [](const ScreenModel& m, const PlainScreen& p) {
    for (int r = 1; r <= ScreenModel::kRows; ++r)
      for (int c = 1; c <= ScreenModel::kCols; ++c)
        if (!(m.cell(r, c) == p.cells[r - 1][c - 1]))
          return ::testing::AssertionFailure() << "cell " << r << "," << c;
    if (m.row() != p.row || m.col() != p.col) return ::testing::AssertionFailure() << "cursor";
    return ::testing::AssertionSuccess();
  };
  for (bool read_each_step : {true, false}) {
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE(std::to_string(run) + (read_each_step ? ", read every step" : ""));
      ScreenModel m;
      PlainScreen p;
      for (int step = 0; step < 3000; ++step) {
        // Every other stretch of 500 steps is a listing: lines of text, their ends and colors
        // only, so that the rows go round the ring many times.
        bool listing = (step / 500) % 2 == 0;
        // In a listing, odd steps are line ends (50) and even steps are text (0 to 49), one in
        // eight of them lifted by 85 to set a color first. Elsewhere, out of 100: 50 writes, 35
        // line ends, 10 colors, 4 moves and 1 clear.
        uint32_t what = listing ? (step % 2 ? 50 : next(50) + (next(8) == 0 ? 85 : 0)) : next(100);
        if (listing && what >= 85) {  // a color, then the line's text
          int fg = static_cast<int>(next(32)), bg = static_cast<int>(next(8));
          m.set_color(fg, bg);
          p.fg = fg;
          p.bg = bg;
          // Falls into the write branch below, so the color and its text make one step.
          what = 0;
        }
        if (what < 50) {
          // Listing lines have at most 76 characters and so don't wrap from column 1; the others
          // have up to 89 and can run past column 80.
          std::string text(next(listing ? 77 : 90), 'a');
          for (char& ch : text) ch = static_cast<char>('a' + next(26));
          // About one text in twenty gets a control byte at a random place, which breaks up the
          // run of glyphs.
          if (!listing && next(20) == 0 && !text.empty()) text[next(text.size())] = "\r\n\f\x1d"[next(4)];
          m.write(text);
          p.write(text);
        } else if (what < 85) {
          m.line_end();
          p.line_end();
        } else if (what < 95) {
          int fg = static_cast<int>(next(32)), bg = static_cast<int>(next(8));
          m.set_color(fg, bg);
          p.fg = fg;
          p.bg = bg;
        } else if (what < 99) {
          int row = static_cast<int>(next(25)) + 1, col = static_cast<int>(next(80)) + 1;
          m.move(row, col);
          p.row = row;
          p.col = col;
        } else {
          m.clear_text_area();
          p.clear_text_area();
        }
        if (read_each_step || next(300) == 0) {
          // Stops at the first difference, since every later comparison would only repeat it.
          ASSERT_TRUE(same(m, p)) << "step " << step;
        }
      }
      // Covers the steps since the last random comparison.
      ASSERT_TRUE(same(m, p));
    }
  }
}

// Control bytes in the middle of a run of glyphs act where they stand.
TEST(ScreenModel, ControlBytesInsideOneWrite) {
  struct Case {
    const char* bytes;
    const char* row1;
    const char* row2;
  };
  // In "ab\ncd" the line feed keeps the column, so cd starts in column 3 of row 2. The two 0x1D
  // bytes go back to column 1, and cd overwrites ab. A form feed drops what was written before it
  // in the same call.
  const Case cases[] = {
      {"abc\rX", "Xbc", ""},
      {"ab\ncd", "ab", "  cd"},
      {"ab\x1d\x1d" "cd", "cd", ""},
      {"ab\r\ncd", "ab", "cd"},
      {"ab\fcd", "cd", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ScreenModel m;
    m.write(c.bytes);
    EXPECT_EQ(m.row_text(1), c.row1);
    EXPECT_EQ(m.row_text(2), c.row2);
  }
}

// Scrolls turn the text rows round a ring: rows, positions and clears still land where the
// screen shows them, however many times the ring has turned.
TEST(ScreenModel, ManyScrollsKeepRowsInOrder) {
  // The first 23 line ends only bring the cursor down to row 24, and each one after that scrolls.
  // So 23 gives no scroll, 24 gives one, and 48 gives 25, one more than the 24 text rows.
  for (int lines : {23, 24, 25, 48, 100, 1001}) {
    SCOPED_TRACE(lines);
    ScreenModel m;
    m.move(25, 1);
    m.write("status");
    m.move(1, 1);
    for (int i = 1; i <= lines; ++i) {
      m.write("L" + std::to_string(i));
      m.line_end();
    }
    // The last 23 lines above an empty row 24 (or the lines from the top, before any scroll).
    int first = std::max(1, lines - 22);
    for (int r = 1; r <= 23; ++r) {
      // With 25 lines there were two scrolls, first is 3, and rows 1 to 23 show L3 to L25. With 23
      // lines nothing has scrolled, and each row shows its own number.
      int shown = lines < 24 ? r : first + r - 1;
      EXPECT_EQ(m.row_text(r), shown <= lines ? "L" + std::to_string(shown) : "") << r;
    }
    EXPECT_EQ(m.row_text(24), "");
    EXPECT_EQ(m.row_text(25), "status");
    // Writes by position must go to the row as shown, not to the place it had before the ring
    // turned.
    m.move(5, 2);
    m.write("X");
    EXPECT_EQ(m.cell(5, 2).ch, 'X');
    m.put_cell(6, 1, ScreenModel::Cell{'Y', 14, 1, false});
    EXPECT_EQ(m.row_text(6)[0], 'Y');
    m.move(24, 79);
    m.write("abc");  // past column 80: on at the start of the next line, scrolling
    // The a and b fill columns 79 and 80 of row 24; the wrap then scrolls that row up to 23, and
    // the c starts the new row 24.
    EXPECT_EQ(m.row_text(23).substr(78), "ab");
    EXPECT_EQ(m.row_text(24), "c");
    m.write("\f");
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(m.row_text(r), "") << r;
    m.write("top");
    EXPECT_EQ(m.row_text(1), "top");
    EXPECT_EQ(m.row_text(25), "status");
  }
}

}  // namespace
}  // namespace vormica
