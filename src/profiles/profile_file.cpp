// The summary screen and the profile block appended to the caller's profile file, and the
// removal of the caller's own blocks.
#include <deque>
#include <functional>
#include <memory>

#include "base/failure.h"
#include "base/text.h"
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
constexpr std::string_view kHeaderLead = "Data Profile for ";
constexpr TextLine kBlock[] = {
    {kHeaderLead.data(), &Caller::first_name, " ", &Caller::last_name},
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

// Passes on everything of a profile file but the blocks whose first line is `header`: sixteen
// lines, each ended by CR LF, with the separators and the last line where a saved block has
// them. A line ends at every LF, with a CR before it or not, so a block right after text
// written with LF alone is found. A torn block, or anything else that is not such a block, is
// kept as it is, byte for byte.
class OwnBlocks {
 public:
  OwnBlocks(std::string header, const std::function<void(std::string_view)>& keep)
      : header_(std::move(header) + "\r\n"), keep_(keep) {}

  void feed(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = p[i];
      if (passing_) {  // the rest of an over-long line
        out_ += c;
        if (c == '\n') passing_ = false;
        continue;
      }
      line_ += c;
      if (c == '\n') {
        window_.push_back(std::move(line_));
        line_.clear();
        settle();
      } else if (line_.size() > kLongestBlockLine) {
        keep_window();
        out_ += line_;
        line_.clear();
        passing_ = true;
      }
      if (out_.size() >= kOutChunk) flush();
    }
  }

  void finish() {
    keep_window();
    out_ += line_;
    flush();
  }

  bool removed = false;
  // Told each block taken out, whole, when set.
  std::function<void(std::string)> on_block;

 private:
  // No line of a block is longer; a longer one is passed on without being held.
  static constexpr size_t kLongestBlockLine = 1024;
  static constexpr size_t kOutChunk = 65536;

  // The lines held may start a block of the caller's; the others are passed on.
  void settle() {
    while (!window_.empty()) {
      if (!own_header(window_.front())) {
        out_ += window_.front();
        window_.pop_front();
        continue;
      }
      if (window_.size() < std::size(kBlock)) return;
      if (is_block()) {
        if (on_block) {
          std::string block;
          for (size_t i = 0; i < std::size(kBlock); ++i) block += window_[i];
          on_block(std::move(block));
        }
        window_.clear();
        removed = true;
        return;
      }
      out_ += window_.front();
      window_.pop_front();
    }
  }

  // The caller's header as written today, or as it was written when only ASCII letters were
  // capitalised as letters (MüLler or MÜLler for Müller): the same letters, their case aside,
  // and a name that capitalisation leaves as it is.
  bool own_header(const std::string& line) const {
    if (line == header_) return true;
    if (!equal_ignoring_case(line, header_)) return false;
    bool capital_next = true;
    for (size_t i = kHeaderLead.size(); i + 2 < line.size(); ++i) {
      char c = line[i];
      bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
      if ((capital_next && lower) || (!capital_next && upper)) return false;
      capital_next = !(upper || lower);
    }
    return true;
  }

  bool is_block() const {
    const auto& w = window_;
    for (size_t i = 0; i < std::size(kBlock); ++i)
      if (w[i].size() < 2 || w[i][w[i].size() - 2] != '\r') return false;
    return w[1] == "\r\r\n" && w[2].rfind("Sex = ", 0) == 0 && w[4] == "\r\r\n" &&
           w[10] == "\r\r\n" && w[15] == " \r\n";
  }

  void keep_window() {
    for (const std::string& l : window_) out_ += l;
    window_.clear();
  }

  void flush() {
    if (!out_.empty()) keep_(out_);
    out_.clear();
  }

  const std::string header_;
  const std::function<void(std::string_view)>& keep_;
  std::deque<std::string> window_;
  std::string line_, out_;
  bool passing_ = false;
};

// A block is a little under 1 KB; a file with less room than this takes no further one.
constexpr uint64_t kBlockRoom = 1024;

constexpr Request kNoMoreSaves{3, 1, 20, 10, "No more profiles can be saved on this call."};
constexpr Request kFileFull{3, 1, 20, 10,
                            "The profile file for your name is full: nothing more can be saved."};

}  // namespace

bool remove_own_blocks(Door& d) {
  const std::string header = build(d, kBlock[0]);
  try {
    return d.p.files->rewrite(profile_file_name(d.caller.last_name),
                              [&](InFile& old, const std::function<void(std::string_view)>& keep) {
                                OwnBlocks blocks(header, keep);
                                char buf[65536];
                                while (size_t n = old.read(buf, sizeof buf)) blocks.feed(buf, n);
                                blocks.finish();
                                return blocks.removed;
                              });
  } catch (const Failure& f) {
    // Another node with the same last name removed the file: nothing of the caller's is left.
    if (f.code != kFileNotFound) throw;
    return false;
  }
}

std::vector<std::string> own_blocks(Door& d) {
  std::vector<std::string> out;
  std::unique_ptr<InFile> in;
  try {
    in = d.p.files->open_read(profile_file_name(d.caller.last_name));
  } catch (const Failure& f) {
    if (f.code != kFileNotFound) throw;
    return out;
  }
  auto drop = [](std::string_view) {};
  const std::function<void(std::string_view)> keep = drop;
  OwnBlocks blocks(build(d, kBlock[0]), keep);
  blocks.on_block = [&](std::string b) { out.push_back(std::move(b)); };
  char buf[65536];
  while (size_t n = in->read(buf, sizeof buf)) blocks.feed(buf, n);
  blocks.finish();
  return out;
}

bool may_save_profile(Door& d) {
  if (d.answers.saves_this_session >= kMaxSavesPerSession) {
    play(d, kNoMoreSaves);
    short_pause(d.term);
    return false;
  }
  if (d.p.files->file_size(profile_file_name(d.caller.last_name)) + kBlockRoom >
      kMaxProfileFileBytes) {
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
