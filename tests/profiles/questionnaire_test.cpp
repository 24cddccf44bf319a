// The seventeen questions: screens, stored texts, retry lines, type-ahead and Q.
#include <gtest/gtest.h>

#include <vector>

#include "profiles/profiles.h"
#include "profiles/wire.h"

namespace vormica::testing {
namespace {

using namespace wire;

const std::string kBlanks36(36, ' ');

// Each screen as the caller receives it; `fg` is the color in force before it.
std::string sex_intro(int fg) {
  return clear(fg) + title() + line(3, true, 5, 15, "John, please answer as completely as possible.");
}
std::string sex_prompt(int fg) {
  return line(fg, false, 10, 15, kBlanks36) +
         stay(7, true, 10, 15, "What is Your Sex (M/F) or (Q)uit:");
}
std::string age(int fg) {
  return clear(fg) + title() + line(6, true, "") +
         line(6, false, 5, 17, "(1) 18 to 24 years          (2) 25 - 34 years") +
         line(6, false, 6, 17, "(3) 35 to 44 years          (4) 45+ years") +
         line(6, false, 10, 15, kBlanks36) +
         stay(7, true, 10, 15, "What is Your Age Group or (Q)uit:");
}
std::string dominance(int fg) {
  return clear(fg) + title() + stay(5, true, 10, 18, "Are you Dominant  (Y)es (N)o or (Q)uit:");
}
std::string group_head(int fg) {
  return clear(fg) + title() +
         line(5, true, 10, 12, "Enjoys the Following:  (Y)es (N)o (S)ometimes or (Q)uit:");
}
std::string interest(int row, int col, const std::string& label) {
  return line(6, true, "") + stay(6, false, row, col, label);
}
std::string mail(int fg) {
  return clear(fg) + title() +
         stay(5, true, 10, 18, "Will you answer your mail  (Y)es (N)o or (Q)uit:");
}
std::string person(int fg) {
  return clear(fg) + title() + line(6, true, "") + line(5, true, "") +
         line(5, false, 10, 5, "                Type of Person Your Interested in:") +
         line(5, false, "1) Similar Interests Only     2) All Interests      3) Varied Interests") +
         line(5, false, "\r") + stay(5, false, 0, 0, "                     Select a Number :");
}
std::string preference(int fg) {
  return clear(fg) + title() + line(6, true, "") + line(1, true, 5, 10, " Sexual Preference :") +
         line(1, false, " 1) Heterosexual     2) Gay     3) Bi-Sexual     Q)uit");
}
std::string marital(int fg) {
  return clear(fg) + title() + line(6, true, "") + line(4, true, "") +
         line(4, false, 5, 32, "Marital Status :") + line(6, true, "") +
         line(6, false, 7, 5, "1) Married   2) Single   3) Widowed   4) Divorced   5) Separated") +
         line(6, false, "\r") + line(7, true, "") +
         stay(7, false, 0, 0, "                   Select a Number :");
}

const std::string kBondage = interest(13, 20, "Bondage   :");
const std::string kSpanking = interest(13, 40, "Spanking :");
const std::string kWhipping = interest(14, 20, "Whipping  :");
const std::string kTattoos = interest(14, 40, "Tattoo's :");
const std::string kMaid = interest(15, 30, "Maid Service :");
const std::string kCross = interest(13, 20, "CrossDress:");
const std::string kLeather = interest(13, 40, "Leather  :");
const std::string kLatex = interest(14, 20, "Latex    :");
const std::string kPiercing = interest(14, 40, "Piercing :");
const std::string kBoots = interest(15, 30, "Boots    :");

ReadyDoor& prepared(ReadyDoor& od) {
  od.d->term.look.fg = 7;
  return od;
}

TEST(Questionnaire, SeventeenAnswersTypedAheadInOneLine) {
  ReadyDoor od;
  prepared(od);
  const std::string typed = "m;2;Y;s;N;y;S;n;N;3;2;4;Y;S;n;s;y";
  od.w.script.line(typed + "\r").line("\r");
  run(od, run_questionnaire);
  const Terminal& s = od.d->term;

  std::string expected = sex_intro(7) + sex_prompt(3) + reply(typed, 7) +   // 1
                         age(7) + reply("2", 7) +                            // 2
                         dominance(7) + reply("Y", 5) +                      // 3
                         group_head(5) + kBondage + reply("s", 6) +          // 4
                         kSpanking + reply("N", 6) + kWhipping + reply("y", 6) +
                         kTattoos + reply("S", 6) + kMaid + reply("n", 6) +  // 8
                         mail(6) + reply("N", 5) +                           // 9
                         person(5) + reply("3", 5) +                         // 10
                         preference(5) + reply("2", 1) +                     // 11
                         marital(1) + reply("4", 7) +                        // 12
                         group_head(7) + kCross + reply("Y", 6) +            // 13
                         kLeather + reply("S", 6) + kLatex + reply("n", 6) +
                         kPiercing + reply("s", 6) + kBoots + reply("y", 6);  // 17
  // The summary screen.
  const std::string ten(10, ' ');
  expected += clear(6) + line(7, true, "") + line(7, false, "John, here's what you entered...") +
              line(7, false, "\r") +
              line(7, false, "Sex = Male with an Age group of 25 to 34 years") +
              line(7, false, "I am Dominant and these are my interests ...") +
              line(7, false, "\r\r") +
              line(7, false, "Bondage        : I enjoy it sometimes" + ten +
                                 "Spanking       : I don't enjoy it") +
              line(7, false, "Whipping       : I enjoy it" + ten +
                                 "Tattoo's       : I Sometimes enjoy it") +
              line(7, false, "Cross Dressing : I enjoy it" + ten +
                                 "Leather        : I Sometimes enjoy it") +
              line(7, false, "Latex          : I don't enjoy it" + ten +
                                 "Piercing       : I Sometimes enjoy it") +
              line(7, false, "Maid Service   : I don't enjoy it" + ten +
                                 "Boots          : I enjoy it") +
              line(7, false, "\r\r") + line(7, false, "I will not answer mail.") +
              line(7, false, " I'm interested in people with Varied interests.") +
              line(7, false, "I'm Divorced") + line(7, false, "Sexual Preference : Gay") +
              press_enter() + reply("", 6);
  EXPECT_EQ(od.take_sent(), expected);
  EXPECT_EQ(s.editor.typed_ahead(), "");
  ASSERT_NE(od.w.files.find("SMITH.DAT"), nullptr);
}

// Answers that lead up to question n (1-based): the first n-1 answers of one run.
std::string answers_before(int n) {
  static const char* all[] = {"M", "1", "Y", "Y", "Y", "Y", "Y", "Y", "Y",
                              "1", "1", "1", "Y", "Y", "Y", "Y", "Y"};
  std::string r;
  for (int i = 0; i < n - 1; ++i) r += std::string(all[i]) + ";";
  return r;
}

// A Q at any question ends the questionnaire with nothing written. (What each answer stores is
// in the golden profile blocks of tests/door/questionnaire_session_test.cpp.)
TEST(Questionnaire, QuitAtAnyQuestionWritesNothing) {
  for (int question = 1; question <= 17; ++question) {
    SCOPED_TRACE("question " + std::to_string(question));
    ReadyDoor od;
    prepared(od);
    od.w.script.line(answers_before(question) + "Q\r");
    run(od, run_questionnaire);
    EXPECT_EQ(od.w.files.find("SMITH.DAT"), nullptr);
  }
}

struct RetryCase {
  const char* name;
  int question;
  std::string asked;  // what is sent from the question's first draw to its prompt
  std::string retry;  // the retry line
  std::string reask;  // what the question draws again
  int reply_fg;       // the color in force while the reply is typed
};

TEST(Questionnaire, RetryLinesAndReaskPoints) {
  const RetryCase cases[] = {
      {"sex: where the cursor stands, prompt line redrawn", 1, sex_intro(7) + sex_prompt(3),
       line(7, false, "Try M, F or Q !"), sex_prompt(7), 7},
      {"age: fixed place, whole screen", 2, age(7), line(2, true, 20, 31, "Try 1 thru 4 or Q!"),
       age(2), 7},
      {"dominance", 3, dominance(7), line(1, true, 20, 33, "Try Y, N or Q!"), dominance(1), 5},
      {"first of a group: group screen redrawn", 4, group_head(5) + kBondage,
       line(3, true, 23, 31, "Try Y, N, S or Q !"), group_head(3) + kBondage, 6},
      {"inside a group: only the prompt redrawn", 7, kTattoos,
       line(3, true, 23, 31, "Try Y, N, S or Q !"), kTattoos, 6},
      {"last of the first group", 8, kMaid, line(3, true, 23, 31, "Try Y, N, S or Q !"), kMaid, 6},
      {"mail", 9, mail(6), line(1, true, 20, 33, "Try Y, N or Q!"), mail(1), 5},
      {"person wanted", 10, person(5), line(1, true, 23, 32, "Try 1, 2, 3 or Q"), person(1), 5},
      {"sexual preference", 11, preference(5), line(7, true, 23, 28, "Try 1 thru 3 or Q!"),
       preference(7), 1},
      {"marital status", 12, marital(1), line(7, true, 23, 30, "Try 1 thru 5 or Q!"), marital(7),
       7},
      {"first of the second group", 13, group_head(7) + kCross,
       line(3, true, 23, 31, "Try Y, N, S or Q !"), group_head(3) + kCross, 6},
      {"last question", 17, kBoots, line(3, true, 23, 31, "Try Y, N, S or Q !"), kBoots, 6},
  };
  for (const RetryCase& c : cases) {
    for (const char* wrong : {"x", "", "Q ", "mm", "0", "6", "\x80"}) {
      SCOPED_TRACE(std::string(c.name) + " reply '" + wrong + "'");
      ReadyDoor od;
      prepared(od);
      std::string before = answers_before(c.question);
      if (!before.empty()) before.pop_back();  // no empty reply after the last answer
      if (c.question > 1) od.w.script.line(before + "\r");
      od.w.script.line(std::string(wrong) + "\r").line("q\r");
      run(od, run_questionnaire);
      std::string sent = od.take_sent();
      std::string tail = c.asked + reply(wrong, c.reply_fg) + c.retry + c.reask +
                         reply("q", c.reply_fg);
      ASSERT_GE(sent.size(), tail.size());
      EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    }
  }
}

TEST(Questionnaire, QuitWritesNothingAndKeepsAnswers) {
  for (const char* q : {"Q", "q"}) {
    SCOPED_TRACE(q);
    ReadyDoor od;
    prepared(od);
    od.w.files.put("SMITH.DAT", "old");
    od.w.script.line(answers_before(17) + q + "\r");
    run(od, run_questionnaire);
    EXPECT_EQ(*od.w.files.find("SMITH.DAT"), "old");
    EXPECT_EQ(od.w.files.files.size(), 1u);
    std::string sent = od.take_sent();
    std::string tail = kBoots + reply(q, 6);  // nothing after the quit
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    EXPECT_EQ(od.d->answers.answer_piercing, "Piercing       : I enjoy it");
    EXPECT_EQ(od.d->answers.answer_boots, "");
  }
}

TEST(Questionnaire, QuitInTheMiddleOfAChainLeavesTheRestTypedAhead) {
  ReadyDoor od;
  prepared(od);
  od.w.script.line("F;1;q;N;1\r");
  run(od, run_questionnaire);
  EXPECT_EQ(od.d->answers.answer_sex, "Female");
  EXPECT_EQ(od.d->answers.answer_age, "18 to 24 years");
  EXPECT_EQ(od.d->answers.answer_dominance, "");
  EXPECT_EQ(od.d->term.editor.typed_ahead(), "N\r1\r");
  EXPECT_TRUE(od.w.files.files.empty());
}

}  // namespace
}  // namespace vormica::testing
