// The summary screen and the profile block appended to the caller's profile file.
#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

constexpr const char* kTen = "          ";  // ten blanks between the two interests of a line

constexpr TextLine kSex{"Sex = ", &Answers::answer_sex, " with an Age group of ",
                        &Answers::answer_age};
constexpr TextLine kDominance{"", &Answers::answer_dominance, " and these are my interests ..."};
constexpr TextLine kInterests1{"", &Answers::answer_bondage, kTen, &Answers::answer_spanking};
constexpr TextLine kInterests2{"", &Answers::answer_whipping, kTen, &Answers::answer_tattoos};
constexpr TextLine kInterests3{"", &Answers::answer_cross_dressing, kTen, &Answers::answer_leather};
constexpr TextLine kInterests4{"", &Answers::answer_latex, kTen, &Answers::answer_piercing};
constexpr TextLine kInterests5{"", &Answers::answer_maid_service, kTen, &Answers::answer_boots};
constexpr TextLine kMail{"", &Answers::answer_mail};
constexpr TextLine kPersonWanted{"", &Answers::answer_person_wanted};
constexpr TextLine kMarital{"", &Answers::answer_marital};
constexpr TextLine kPreference{"", &Answers::answer_preference};

constexpr Request kSummaryColor{7, 1, 0, 0, ""};
constexpr Request kSummaryLine{-1, 0, 0, 0, ""};
constexpr TextLine kSummary[] = {
    {"", &Caller::first_name, ", here's what you entered..."},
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
    {"Data Profile for ", &Caller::first_name, " ", &Caller::last_name},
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

// A block is a little under 1 KB; a file with less room than this takes no further one.
constexpr uint64_t kBlockRoom = 1024;

constexpr Request kNoMoreSaves{3, 1, 20, 10, "No more profiles can be saved on this call."};
constexpr Request kFileFull{3, 1, 20, 10, "Your profile file is full: delete your old data (C) first."};

}  // namespace

bool may_save_profile(Door& d) {
  if (d.answers.saves_this_session >= kMaxSavesPerSession) {
    play(d, kNoMoreSaves);
    short_pause(d.term);
    return false;
  }
  if (d.p.files->file_size(profile_file_name(d.caller.last_name)) + kBlockRoom > kMaxProfileFileBytes) {
    play(d, kFileFull);
    short_pause(d.term);
    return false;
  }
  return true;
}

void save_profile(Door& d) {
  clear_screen(d.term);
  play(d, kSummaryColor);
  for (const TextLine& l : kSummary) play(d, kSummaryLine, l);
  wait_enter(d.term);

  // The whole block goes to the file in one append: two nodes saving at once never
  // interleave lines, and a failed write leaves the file as it was.
  std::string block;
  for (const TextLine& l : kBlock) {
    block += build(d, l);
    block += "\r\n";
  }
  // Another node may have filled the file while the questions were answered.
  const std::string name = profile_file_name(d.caller.last_name);
  if (d.p.files->file_size(name) + block.size() > kMaxProfileFileBytes) {
    play(d, kFileFull);
    short_pause(d.term);
    return;
  }
  d.p.files->append(name, block);
  ++d.answers.saves_this_session;
}

}  // namespace vormica
