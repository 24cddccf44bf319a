// The process's working directory and user, for the commands beside the door.
#pragma once

#include <string>

namespace vormica {

// Makes `dir` the working directory; false with the system's words in `why`.
bool change_directory(const std::string& dir, std::string& why);
// Run by root, takes on the user and group that `file` in the working directory belongs to
// (or, before there is one, the working directory's): a file root rewrote would be root's,
// and no door could read it. True when not root or when that user is root; false with the
// system's words in `why` when the user cannot be taken on.
bool act_as_owner_of(const char* file, std::string& why);

}  // namespace vormica
