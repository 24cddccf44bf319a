// The splash screen, the menu loop and profile deletion.
#include "base/failure.h"
#include "profiles/profiles.h"
#include "profiles/screens.h"
#include "terminal/terminal.h"

namespace vormica {

namespace {

constexpr Request kSplash[] = {
    kClear,
    {2, 1, 0, 0, ""},
    {-1, 0, 2, 31, "Vormica"},
    {6, 1, 0, 0, ""},
    {-1, 0, 4, 31, "A profile exchange door"},
    {7, 1, 0, 0, ""},
    {-1, 0, 5, 35, "for Linux boards"},
    {3, 1, 10, 20, "Share your profile, read others'"},
};

constexpr Request kMenu[] = {
    kClear,           {7, 1, 2, 30, "The Vormica"},
    {2, 1, 0, 0, ""}, {-1, 0, 5, 26, "A)  Enter Your Personal Data"},
    {3, 1, 0, 0, ""}, {-1, 0, 6, 26, "B)  View Other Callers Data"},
    {2, 1, 0, 0, ""}, {-1, 0, 7, 26, "C)  Delete Your Old Data"},
    {3, 1, 0, 0, ""}, {-1, 0, 8, 26, "D)  Return to the BBS"},
    {7, 1, 0, 0, ""}, {-1, 0, 10, 30, "Select a Letter:", Routine::kShow},
};

constexpr Request kNoChoice{-1, 0, 20, 30, "Try A, B or C!"};
constexpr Request kConfirm{7, 1, 20, 27, "Delete your profile? (Y/N)", Routine::kShow};
// Over the question and its one-letter answer.
constexpr Request kOverConfirm{-1, 0, 20, 27, "                           "};
constexpr Request kDeleted{3, 1, 20, 27, "Your Data has been Deleted"};
constexpr Request kNothingToDelete{3, 1, 20, 27, "You have no profile to delete."};

}  // namespace

// Long enough to read a message before the next screen wipes it; type-ahead stays.
void short_pause(Terminal& t) {
  if (!pause_for(t, kReadingPauseMs)) carrier_lost(t);
}

void show_splash(Door& d) {
  play(d, kSplash);
  wait_enter(d.term);
}

void main_menu(Door& d) {
  const std::string profile = profile_file_name(d.caller.last_name);
  for (;;) {
    d.activity = Activity::kMenu;
    // The caller's profile file exists from the first menu screen on.
    d.p.files->append(profile, "");
    play(d, kMenu);
    const std::string r = read_reply(d.term);
    if (r == "A" || r == "a") {
      if (may_save_profile(d)) run_questionnaire(d);
    } else if (r == "B" || r == "b") {
      view_profile(d);
    } else if (r == "C" || r == "c") {
      // Only the caller's own blocks go: others with the same last name share the file.
      play(d, kConfirm);
      const std::string yes_no = read_reply(d.term);
      if (yes_no == "Y" || yes_no == "y") {
        bool removed = remove_own_blocks(d);
        play(d, kOverConfirm);
        play(d, removed ? kDeleted : kNothingToDelete);
        short_pause(d.term);
      }
    } else if (r == "D" || r == "d") {
      throw DoorEnd{kExitNormal, CallEnd::kQuit};
    } else {
      play(d, kNoChoice);
      short_pause(d.term);
    }
  }
}

}  // namespace vormica
