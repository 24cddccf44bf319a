// The callers file, vormica.callers in the working directory: the names that have signed in,
// one line each (name, crypt(3) hash and date of last call, separated by tabs), owner only.
// Every change is a locked, whole rewrite of the file (FileSystem::rewrite_private).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace vormica {

// No profile file (LASTNAME.DAT) can ever have this name.
inline constexpr const char* kCallersFile = "vormica.callers";

struct CallerEntry {
  std::string name;       // as signed in (first letters capital), compared ignoring case
  std::string hash;       // crypt(3)'s hash of the password
  std::string last_call;  // yyyy-mm-dd
};

// True when two signed-in names are one caller: letter case aside, and a name of one word
// the same as that word twice (both are first and last name, so both save the same blocks).
bool same_caller(std::string_view a, std::string_view b);

// The callers file's line for `e`, with its line end.
std::string caller_line(const CallerEntry& e);
// The entry a line holds; nothing for a line that is none (kept as it is by every change).
std::optional<CallerEntry> parse_caller_line(std::string_view line);

// Every entry of the file, in its order; none when there is no file.
std::vector<CallerEntry> read_callers(FileSystem& files);
// The entry of `name` (letter case aside), read without the lock: changes are renamed into
// place whole.
std::optional<CallerEntry> find_caller(FileSystem& files, std::string_view name);
// Adds `e` at the end, under the lock; false, and nothing written, when its name is there
// already (another node registered it meanwhile).
bool add_caller(FileSystem& files, const CallerEntry& e);
// Sets the date of last call of `name`; nothing is written when it is that date already or
// the name is no longer there.
void note_call(FileSystem& files, std::string_view name, const std::string& date);
// Removes `name`'s entry; false when there is none.
bool remove_caller(FileSystem& files, std::string_view name);

}  // namespace vormica
