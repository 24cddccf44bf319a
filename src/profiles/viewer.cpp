// The profile viewer: lists another caller's profile file by last name.
#include <memory>

#include "base/failure.h"
#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

constexpr Request kPrompt[] = {
    kClear,
    {7, 1, 5, 3, "To view a Profile, Enter the Last Name of a Caller or (Q)uit :", Routine::kShow},
};
// A listed line, in bright red.
constexpr Pen kListed{.fg = 1, .bright = true};
constexpr Request kSorry{1, 1, 15, 10, ""};
constexpr TextLine kSorryText{" Sorry....", &Viewer::view_name,
                              "'s Profile isn't available, please try another"};

// Marks a listing that the more-prompt's E may end, for as long as it runs. Its lines are
// held by the sender and go out a page at a time; whatever is held is written when the listing
// ends (a lost carrier, which ends the door, leaves nothing to write to).
struct Listing {
  Terminal& t;
  explicit Listing(Terminal& term) : t(term) {
    t.listing_ended = false;
    t.listing_active = true;
    t.hold_output = true;
  }
  ~Listing() {
    t.listing_active = false;
    t.hold_output = false;
  }
  void end() {
    t.hold_output = false;
    flush_output(t);
  }
};

// Lists view_name's profile file, line by line. False when the file system refuses the name
// or the file does not exist, cannot be read or holds nothing (C leaves a file whose last
// block it took empty: there is no profile to show); no file is made for a name typed here.
bool list_profile(Door& d) {
  Viewer& v = d.viewer;
  const std::string name = profile_file_name(v.view_name);
  std::unique_ptr<InFile> f;
  try {
    f = d.p.files->open_read(name);
  } catch (const Failure&) {
    return false;
  }
  char first;
  try {
    if (f->read_at(0, &first, 1) == 0) return false;
  } catch (const Failure&) {
    return false;
  }
  // A line without an end in a huge (or sparse) file is read to its end in the dark: the
  // signals and the carrier are heard every megabyte.
  LineReader reader(*f, 65536, [&d] { check_signals(d.term); });
  Listing listing(d.term);
  for (;;) {
    bool got;
    try {
      got = reader.next(v.view_line);
    } catch (const Failure&) {
      listing.end();
      return false;
    }
    if (got) show_line(d.term, v.view_line, kListed);
    if (!got || d.term.listing_ended) {  // the end of the file, or E at the more-prompt
      listing.end();
      return true;
    }
  }
}

}  // namespace

void view_profile(Door& d) {
  d.activity = Activity::kViewer;
  for (;;) {
    play(d, kPrompt);
    const std::string reply = read_reply(d.term);
    if (reply.empty() || reply == "Q" || reply == "q") return;
    d.viewer.view_name = reply;
    if (!refused_view_name(d.viewer.view_name) && list_profile(d)) {
      wait_enter(d.term);
      return;
    }
    play(d, kSorry, kSorryText);
    wait_enter(d.term);
  }
}

}  // namespace vormica
