// Kept apart from the console: term.h defines a macro for every capability name.
#include "platform/linux_terminfo.h"

#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#else
#include <curses.h>
#include <term.h>
#endif

namespace vormica {

std::string terminal_unusable(const char* term) {
  int status = 0;
  if (setupterm(term, 1, &status) != OK)
    return std::string("the terminal type \"") + term + "\" is not in terminfo";
  // The screen model is drawn cell by cell at its places: a terminal without cursor
  // addressing (dumb) cannot show it.
  const char* cup = tigetstr(const_cast<char*>("cup"));
  bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!addressable) return std::string("the terminal type \"") + term + "\" cannot move the cursor";
  return "";
}

}  // namespace vormica
