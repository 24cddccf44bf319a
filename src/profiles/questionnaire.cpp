// The questionnaire: the seventeen questions as one table, asked by one engine.
#include <array>

#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

// An accepted reply: the key (its small form is accepted too) and the text it stores.
struct Choice {
  char key;
  const char* stored;
};

struct Question {
  std::string Answers::*field;
  std::span<const Request> intro;   // drawn once, before the first asking
  std::span<const Request> screen;  // drawn at every asking: the whole screen, or nothing
  std::span<const Request> prompt;  // drawn at every asking, after the screen
  std::array<Choice, 5> choices;    // a key of 0 ends the list
  Request retry;
};

constexpr const char* kBlanks36 = "                                    ";

constexpr Request kSexIntro[] = {
    kClear,
    kTitle,
    {3, 1, 5, 15, ", please answer as completely as possible.", Routine::kShowLine,
     &Caller::first_name},
};
constexpr Request kSexPrompt[] = {
    {-1, 0, 10, 15, kBlanks36},
    {7, 1, 10, 15, "What is Your Sex (M/F) or (Q)uit:", Routine::kShow},
};

constexpr Request kAgeScreen[] = {
    kClear,
    kTitle,
    {6, 1, 0, 0, ""},
    {-1, 0, 5, 17, "(1) 18 to 24 years          (2) 25 - 34 years"},
    {-1, 0, 6, 17, "(3) 35 to 44 years          (4) 45+ years"},
    {-1, 0, 10, 15, kBlanks36},
    {7, 1, 10, 15, "What is Your Age Group or (Q)uit:", Routine::kShow},
};

constexpr Request kDominanceScreen[] = {
    kClear,
    kTitle,
    {5, 1, 10, 18, "Are you Dominant  (Y)es (N)o or (Q)uit:", Routine::kShow},
};

constexpr Request kInterestHead[] = {
    kClear,
    kTitle,
    {5, 1, 10, 12, "Enjoys the Following:  (Y)es (N)o (S)ometimes or (Q)uit:"},
};

constexpr std::array<Request, 2> interest(int row, int col, const char* label) {
  return {{{6, 1, 0, 0, ""}, {-1, 0, row, col, label, Routine::kShow}}};
}

constexpr auto kBondage = interest(13, 20, "Bondage   :");
constexpr auto kSpanking = interest(13, 40, "Spanking :");
constexpr auto kWhipping = interest(14, 20, "Whipping  :");
constexpr auto kTattoos = interest(14, 40, "Tattoo's :");
constexpr auto kMaidService = interest(15, 30, "Maid Service :");
constexpr auto kCrossDressing = interest(13, 20, "CrossDress:");
constexpr auto kLeather = interest(13, 40, "Leather  :");
constexpr auto kLatex = interest(14, 20, "Latex    :");
constexpr auto kPiercing = interest(14, 40, "Piercing :");
constexpr auto kBoots = interest(15, 30, "Boots    :");

constexpr Request kMailScreen[] = {
    kClear,
    kTitle,
    {5, 1, 10, 18, "Will you answer your mail  (Y)es (N)o or (Q)uit:", Routine::kShow},
};

constexpr Request kPersonScreen[] = {
    kClear,
    kTitle,
    {6, 1, 0, 0, ""},
    {5, 1, 0, 0, ""},
    {-1, 0, 10, 5, "                Type of Person Your Interested in:"},
    {-1, 0, 0, 0, "1) Similar Interests Only     2) All Interests      3) Varied Interests"},
    {-1, 0, 0, 0, "\r"},
    {-1, 0, 0, 0, "                     Select a Number :", Routine::kShow},
};

// No prompt: the reply is read on the line after the choices.
constexpr Request kPreferenceScreen[] = {
    kClear,
    kTitle,
    {6, 1, 0, 0, ""},
    {1, 1, 5, 10, " Sexual Preference :"},
    {-1, 0, 0, 0, " 1) Heterosexual     2) Gay     3) Bi-Sexual     Q)uit"},
};

constexpr Request kMaritalScreen[] = {
    kClear,
    kTitle,
    {6, 1, 0, 0, ""},
    {4, 1, 0, 0, ""},
    {-1, 0, 5, 32, "Marital Status :"},
    {6, 1, 0, 0, ""},
    {-1, 0, 7, 5, "1) Married   2) Single   3) Widowed   4) Divorced   5) Separated"},
    {-1, 0, 0, 0, "\r"},
    {7, 1, 0, 0, ""},
    {-1, 0, 0, 0, "                   Select a Number :", Routine::kShow},
};

// The retry line goes where the cursor stands after the reply, in the prompt's color.
constexpr Request kTrySex{-1, 0, 0, 0, "Try M, F or Q !"};
constexpr Request kTryAge{2, 1, 20, 31, "Try 1 thru 4 or Q!"};
constexpr Request kTryYesNo{1, 1, 20, 33, "Try Y, N or Q!"};
constexpr Request kTryInterest{3, 1, 23, 31, "Try Y, N, S or Q !"};
constexpr Request kTryPerson{1, 1, 23, 32, "Try 1, 2, 3 or Q"};
constexpr Request kTryPreference{7, 1, 23, 28, "Try 1 thru 3 or Q!"};
constexpr Request kTryMarital{7, 1, 23, 30, "Try 1 thru 5 or Q!"};

constexpr std::span<const Request> kNone{};

const Question kQuestions[] = {
    {&Answers::answer_sex,
     kSexIntro,
     kNone,
     kSexPrompt,
     {{{'M', "Male"}, {'F', "Female"}}},
     kTrySex},
    {&Answers::answer_age,
     kNone,
     kAgeScreen,
     kNone,
     {{{'1', "18 to 24 years"},
       {'2', "25 to 34 years"},
       {'3', "35 to 44 years"},
       {'4', "45+ years"}}},
     kTryAge},
    {&Answers::answer_dominance,
     kNone,
     kDominanceScreen,
     kNone,
     {{{'Y', "I am Dominant"}, {'N', "I am Not Dominant"}}},
     kTryYesNo},

    {&Answers::answer_bondage,
     kNone,
     kInterestHead,
     kBondage,
     {{{'Y', "Bondage        : I enjoy it"},
       {'N', "Bondage        : I Don't enjoy it"},
       {'S', "Bondage        : I enjoy it sometimes"}}},
     kTryInterest},
    {&Answers::answer_spanking,
     kNone,
     kNone,
     kSpanking,
     {{{'Y', "Spanking       : I enjoy it"},
       {'N', "Spanking       : I don't enjoy it"},
       {'S', "Spanking       : I enjoy it sometimes"}}},
     kTryInterest},
    {&Answers::answer_whipping,
     kNone,
     kNone,
     kWhipping,
     {{{'Y', "Whipping       : I enjoy it"},
       {'N', "Whipping       : I don't enjoy it"},
       {'S', "Whipping       : I Sometimes enjoy it"}}},
     kTryInterest},
    {&Answers::answer_tattoos,
     kNone,
     kNone,
     kTattoos,
     {{{'Y', "Tattoo's       : I enjoy it"},
       {'N', "Tattoo's       : I don't enjoy it"},
       {'S', "Tattoo's       : I Sometimes enjoy it"}}},
     kTryInterest},
    {&Answers::answer_maid_service,
     kNone,
     kNone,
     kMaidService,
     {{{'Y', "Maid Service   : I enjoy it"},
       {'N', "Maid Service   : I don't enjoy it"},
       {'S', "Maid Service   : I sometimes enjoy it"}}},
     kTryInterest},

    {&Answers::answer_mail,
     kNone,
     kMailScreen,
     kNone,
     {{{'Y', "I will answer mail."}, {'N', "I will not answer mail."}}},
     kTryYesNo},
    {&Answers::answer_person_wanted,
     kNone,
     kPersonScreen,
     kNone,
     {{{'1', "I'm interested in Persons with Similar Interests Only."},
       {'2', "I'm interested in people with Any kind of interests."},
       {'3', " I'm interested in people with Varied interests."}}},
     kTryPerson},
    {&Answers::answer_preference,
     kNone,
     kPreferenceScreen,
     kNone,
     {{{'1', "Sexual Preference : Heterosexual"},
       {'2', "Sexual Preference : Gay"},
       {'3', "Sexual Preference : Bi-Sexual"}}},
     kTryPreference},
    {&Answers::answer_marital,
     kNone,
     kMaritalScreen,
     kNone,
     {{{'1', "I'm Married"},
       {'2', "I'm Single"},
       {'3', "I'm Widowed"},
       {'4', "I'm Divorced"},
       {'5', "I'm Separated"}}},
     kTryMarital},

    {&Answers::answer_cross_dressing,
     kNone,
     kInterestHead,
     kCrossDressing,
     {{{'Y', "Cross Dressing : I enjoy it"},
       {'N', "Cross Dressing : I don't enjoy it"},
       {'S', "Cross Dressing : I sometimes enjoy it"}}},
     kTryInterest},
    {&Answers::answer_leather,
     kNone,
     kNone,
     kLeather,
     {{{'Y', "Leather        : I enjoy it"},
       {'N', "Leather        : I don't enjoy it"},
       {'S', "Leather        : I Sometimes enjoy it"}}},
     kTryInterest},
    {&Answers::answer_latex,
     kNone,
     kNone,
     kLatex,
     {{{'Y', "Latex          : I enjoy it"},
       {'N', "Latex          : I don't enjoy it"},
       {'S', "Latex          : I Sometimes enjoy it"}}},
     kTryInterest},
    {&Answers::answer_piercing,
     kNone,
     kNone,
     kPiercing,
     {{{'Y', "Piercing       : I enjoy it"},
       {'N', "Piercing       : I don't enjoy it"},
       {'S', "Piercing       : I Sometimes enjoy it"}}},
     kTryInterest},
    {&Answers::answer_boots,
     kNone,
     kNone,
     kBoots,
     {{{'Y', "Boots          : I enjoy it"},
       {'N', "Boots          : I don't enjoy it"},
       {'S', "Boots          : I Sometimes enjoy it"}}},
     kTryInterest},
};

static_assert(std::size(kQuestions) == 17);

// The accepted reply matching `reply` exactly (the key, or a letter key in small form).
const Choice* match(const Question& q, const std::string& reply) {
  if (reply.size() != 1) return nullptr;
  for (const Choice& c : q.choices) {
    if (c.key == 0) break;
    char small = (c.key >= 'A' && c.key <= 'Z') ? static_cast<char>(c.key + 32) : c.key;
    if (reply[0] == c.key || reply[0] == small) return &c;
  }
  return nullptr;
}

// Asks one question until it is answered (true) or quit with Q (false).
bool ask(Door& d, const Question& q) {
  play(d, q.intro);
  for (;;) {
    play(d, q.screen);
    play(d, q.prompt);
    const std::string reply = read_reply(d.term);
    if (const Choice* c = match(q, reply)) {
      d.answers.*q.field = c->stored;
      return true;
    }
    if (reply == "Q" || reply == "q") return false;
    play(d, q.retry);
    short_pause(d.term);
  }
}

}  // namespace

void run_questionnaire(Door& d) {
  d.activity = Activity::kQuestionnaire;
  for (const Question& q : kQuestions)
    if (!ask(d, q)) return;  // nothing is written and no answer is cleared
  save_profile(d);
}

}  // namespace vormica
