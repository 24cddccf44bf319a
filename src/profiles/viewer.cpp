// The profile viewer: lists another caller's profile file by last name.
#include <memory>

#include "platform/failure.h"
#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

constexpr Request kPrompt[] = {
    kClear,
    {7, 1, 5, 3, "To view a Profile, Enter the Last Name of a Caller or (Q)uit :", Routine::kShow},
};
constexpr Request kListed{1, 1, 0, 0, ""};
constexpr TextLine kListedText{"", &Session::view_line};
constexpr Request kSorry{1, 1, 15, 10, ""};
constexpr TextLine kSorryText{" Sorry....", &Session::view_name,
                              "'s Profile isn't available, please try another"};

// Marks a listing that the more-prompt's E may end, for as long as it runs. Its lines are
// held by the sender and go out a page at a time; whatever is held is written when the listing
// ends (a lost carrier, which ends the door, leaves nothing to write to).
struct Listing {
  Door& d;
  explicit Listing(Door& door) : d(door) {
    d.listing_ended = false;
    d.listing_active = true;
    d.hold_output = true;
  }
  ~Listing() {
    d.listing_active = false;
    d.hold_output = false;
  }
  void end() {
    d.hold_output = false;
    flush_output(d);
  }
};

// Lists view_name's profile file, line by line, without holding the file in memory. False
// when the file system refuses the name or the file cannot be created, opened or read.
bool list_profile(Door& d) {
  Session& s = d.s;
  const std::string name = s.view_name + ".dat";
  std::unique_ptr<InFile> f;
  try {
    d.p.files->append(name, "");  // a missing profile is created empty
    f = d.p.files->open_read(name);
  } catch (const Failure&) {
    return false;
  }
  LineReader reader(*f);
  Listing listing(d);
  for (;;) {
    bool got;
    try {
      got = reader.next(s.view_line);
    } catch (const Failure&) {
      listing.end();
      return false;
    }
    if (got) play(d, kListed, kListedText);
    if (!got || d.listing_ended) {  // the end of the file, or E at the more-prompt
      listing.end();
      return true;
    }
  }
}

}  // namespace

void view_profile(Door& d) {
  Session& s = d.s;
  for (;;) {
    play(d, kPrompt);
    read_reply(d);
    if (s.io_text.empty() || s.io_text == "Q" || s.io_text == "q") return;
    s.view_name = s.io_text;
    if (!refused_view_name(s.view_name) && list_profile(d)) {
      wait_enter(d);
      return;
    }
    play(d, kSorry, kSorryText);
    wait_enter(d);
  }
}

}  // namespace vormica
