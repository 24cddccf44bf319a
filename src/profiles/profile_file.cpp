// The summary screen and the profile block appended to the caller's profile file.
#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

constexpr const char* kTen = "          ";  // ten blanks between the two interests of a line

constexpr TextLine kSex{"Sex = ", &Session::answer_sex, " with an Age group of ",
                        &Session::answer_age};
constexpr TextLine kDominance{"", &Session::answer_dominance, " and these are my interests ..."};
constexpr TextLine kInterests1{"", &Session::answer_bondage, kTen, &Session::answer_spanking};
constexpr TextLine kInterests2{"", &Session::answer_whipping, kTen, &Session::answer_tattoos};
constexpr TextLine kInterests3{"", &Session::answer_cross_dressing, kTen, &Session::answer_leather};
constexpr TextLine kInterests4{"", &Session::answer_latex, kTen, &Session::answer_piercing};
constexpr TextLine kInterests5{"", &Session::answer_maid_service, kTen, &Session::answer_boots};
constexpr TextLine kMail{"", &Session::answer_mail};
constexpr TextLine kPersonWanted{"", &Session::answer_person_wanted};
constexpr TextLine kMarital{"", &Session::answer_marital};
constexpr TextLine kPreference{"", &Session::answer_preference};

constexpr Request kSummaryColor{7, 1, 0, 0, ""};
constexpr Request kSummaryLine{-1, 0, 0, 0, ""};
constexpr TextLine kSummary[] = {
    {"", &Session::first_name, ", here's what you entered..."},
    {"\r"},
    kSex,
    kDominance,
    {"\r\r"},
    kInterests1,
    kInterests2,
    kInterests3,
    kInterests4,
    kInterests5,
    {"\r\r"},
    kMail,
    kPersonWanted,
    kMarital,
    kPreference,
};

// The stored layout other nodes and older files rely on: sixteen lines, marital status before
// sexual preference, separators as a lone CR (stored as 13, 13, 10), ending with one blank.
constexpr TextLine kBlock[] = {
    {"Data Profile for ", &Session::first_name, " ", &Session::last_name},
    {"\r"},
    kSex,
    kDominance,
    {"\r"},
    kInterests1,
    kInterests2,
    kInterests3,
    kInterests4,
    kInterests5,
    {"\r"},
    kMail,
    kPersonWanted,
    kMarital,
    kPreference,
    {" "},
};

static_assert(std::size(kBlock) == 16);

}  // namespace

void save_profile(Door& d) {
  Session& s = d.s;
  clear_screen(d);
  play(d, kSummaryColor);
  for (const TextLine& l : kSummary) play(d, kSummaryLine, l);
  wait_enter(d);

  // The whole block goes to the file in one append: two nodes saving at once never
  // interleave lines, and a failed write leaves the file as it was.
  std::string block;
  for (const TextLine& l : kBlock) {
    block += build(s, l);
    block += "\r\n";
  }
  d.p.files->append(s.last_name + ".dat", block);
}

}  // namespace vormica
