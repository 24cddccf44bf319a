// The profiles application: the color offer, the splash screen and menu, the questionnaire,
// the profile file and the viewer.
#pragma once

#include <string>
#include <vector>

#include "record/record.h"

namespace vormica {

void offer_color(Door& d);
void show_splash(Door& d);
// The menu loop; it ends only through the door's ends (choice D, carrier loss, failures).
[[noreturn]] void main_menu(Door& d);
void run_questionnaire(Door& d);  // returns to the top of the menu loop
void save_profile(Door& d);
// Removes the blocks saved under the caller's name from their profile file, keeping every
// other caller's and whatever is no such block. True when any was removed.
bool remove_own_blocks(Door& d);
// The blocks remove_own_blocks would remove, each as stored (its sixteen lines with their
// ends), read without changing anything; none when there is no profile file.
std::vector<std::string> own_blocks(Door& d);
// The bounds on what one caller may store: saves per session, and the size of a profile file.
inline constexpr int kMaxSavesPerSession = 10;
inline constexpr uint64_t kMaxProfileFileBytes = 1024 * 1024;
// True when a new block may still be saved for the caller; otherwise tells the caller why
// not (menu choice A then asks nothing and saves nothing).
bool may_save_profile(Door& d);
void view_profile(Door& d);
void short_pause(Terminal& t);

}  // namespace vormica
