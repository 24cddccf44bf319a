/*
 * Shows the sysop's 25-row screen model on a curses terminal and turns curses input into the
 * door's keys, falling back to a console that draws nothing when curses cannot run. make_console
 * tries NcursesConsole::start, which checks terminfo, opens the terminal and sets up modes and
 * colors before any drawing. Each draw compares the model with drawn_, the cells last sent, and
 * writes the differences; read_key repaints from that same copy on a resize, when no model is at
 * hand. Whether curses holds the terminal, and the start-up messages to repeat later, are
 * file-wide state, so they outlast the console object.
 */
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include "platform/linux_console.h"
#include "platform/linux_terminfo.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

namespace vormica {
namespace {

bool g_curses_active = false;
std::vector<std::string> g_kept_messages;

// PC color number (0-7) to the curses color.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pair numbers are laid out so that light grey on black, the PC's default, is pair 0 (white on
// black in curses), which needs no init_pair.
short pair_for(int mode, int fg, int bg) {
  // Light grey on black gives 0 * 16 + (7 + 9) % 16 = 0, and bright white on black gives (15 + 9)
  // % 16 = 8. The highest pair is 7 * 16 + 15 = 127.
  if (mode == 16) return static_cast<short>(bg * 16 + (fg + 16 - 7) % 16);
  return static_cast<short>(bg * 8 + (fg % 8 + 8 - 7) % 8);
}

}  // namespace

void console_restore() {
  if (g_curses_active) {
    // Cleared before endwin, so a second call, such as the destructor's after an explicit restore,
    // does nothing.
    g_curses_active = false;
    endwin();
  }
}

bool stdio_is_terminal() { return isatty(0) && isatty(1); }

bool stderr_is_stdio() {
  struct stat e {
  }, s{};
  // A closed standard error counts as shared, so callers do not write to it.
  if (fstat(2, &e) != 0) return true;
  for (int fd : {0, 1})
    if (fstat(fd, &s) == 0 && s.st_dev == e.st_dev && s.st_ino == e.st_ino) return true;
  return false;
}

void console_print_kept_messages() {
  for (const std::string& m : g_kept_messages) std::fprintf(stderr, "%s\n", m.c_str());
  g_kept_messages.clear();
}

std::unique_ptr<NcursesConsole> NcursesConsole::start(const std::string& term_name,
                                                      std::string& why) {
  if (term_name.empty()) {
    why = "TERM is not set";
    return nullptr;
  }
  const char* term = term_name.c_str();
  // The terminal's description is looked up first (a failed newterm leaks what it had begun).
  why = terminal_unusable(term);
  if (!why.empty()) return nullptr;
  // Must come before newterm: curses takes the character encoding for wide glyphs from the locale.
  setlocale(LC_ALL, "");
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (!screen) {
    why = std::string("curses cannot start on the terminal type \"") + term + "\"";
    return nullptr;
  }
  set_term(screen);
  g_curses_active = true;
  std::unique_ptr<NcursesConsole> c(new NcursesConsole());
  c->set_up();
  return c;
}

void NcursesConsole::set_up() {
  // Raw mode delivers Ctrl-C and the like as key bytes instead of signals, nonl keeps Enter as 13
  // rather than 10, and nodelay makes read_key return at once when no key waits.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  if (has_colors() && start_color() == OK) {
    // Eight backgrounds need 8 * 16 = 128 pairs with 16 foregrounds, or 8 * 8 = 64 with eight;
    // with fewer pairs no color is used.
    color_mode_ = (COLORS >= 16 && COLOR_PAIRS >= 128) ? 16 : (COLOR_PAIRS >= 64 ? 8 : 0);
    for (int bg = 0; bg < 8 && color_mode_; ++bg) {
      for (int fg = 0; fg < color_mode_; ++fg) {
        short pair = pair_for(color_mode_, fg, bg);
        if (pair == 0) continue;
        // Bright PC colors keep their base hue: 12 gives kPcToCurses[4], COLOR_RED (1), plus 8, so
        // curses color 9.
        short cfg = static_cast<short>(kPcToCurses[fg % 8] + (fg >= 8 ? 8 : 0));
        init_pair(pair, cfg, kPcToCurses[bg]);
      }
    }
  }
}

NcursesConsole::~NcursesConsole() { console_restore(); }

void NcursesConsole::startup_message(std::string_view text) {
  // The screen model already shows it; it is kept so that, should the door end over it, it can
  // be written out again once the terminal is given back and the screen is gone.
  g_kept_messages.emplace_back(text);
}

void NcursesConsole::put_cell(int row, int col, const ScreenModel::Cell& c) {
  wchar_t glyph[2] = {static_cast<wchar_t>(cp437_to_unicode(c.ch)), L'\0'};
  attr_t attrs = A_NORMAL;
  short pair = 0;
  int fg = c.fg & 15, bg = c.bg & 7;
  if (color_mode_ == 16) {
    pair = pair_for(16, fg, bg);
  } else if (color_mode_ == 8) {
    pair = pair_for(8, fg, bg);
    if (fg >= 8) attrs |= A_BOLD;
  } else {
    if (fg >= 8) attrs |= A_BOLD;
    // Without colors, a background other than black can only be told apart by reverse video.
    if (bg != 0) attrs |= A_REVERSE;
  }
  if (c.blink) attrs |= A_BLINK;
  cchar_t cc;
  setcchar(&cc, glyph, attrs, pair, nullptr);
  int at = terminal_row(row);
  if (at >= 0) mvadd_wch(at, col - 1, &cc);
}

bool NcursesConsole::lay_out(int cursor_row) {
  int lines = LINES, hidden = 0;
  if (lines < ScreenModel::kRows) {
    int shown = std::max(lines - 1, 0);
    // Scrolls just far enough to keep the cursor's row in view. With 20 lines, 19 show text; a
    // cursor on row 22 hides 3 rows and lands on the last text line. The clamp stops at the end of
    // the text area when the cursor is on the status line.
    hidden = std::clamp(cursor_row - shown, 0, ScreenModel::kTextRows - shown);
  }
  if (lines == lines_ && hidden == hidden_) return false;
  lines_ = lines;
  hidden_ = hidden;
  return true;
}

int NcursesConsole::terminal_row(int row) const {
  if (lines_ >= ScreenModel::kRows || lines_ == 0) return row - 1;
  if (row == ScreenModel::kRows) return lines_ - 1;
  int shown = row - hidden_;
  return shown >= 1 && shown <= lines_ - 1 ? shown - 1 : -1;
}

void NcursesConsole::repaint_all() {
  for (int r = 1; r <= ScreenModel::kRows; ++r)
    for (int c = 1; c <= ScreenModel::kCols; ++c)
      put_cell(r, c, drawn_[(r - 1) * ScreenModel::kCols + (c - 1)]);
}

void NcursesConsole::draw(const ScreenModel& screen) {
  if (gone_) return;  // the terminal has hung up: nothing can be shown there any more
  if (lay_out(screen.row())) {
    // Rows go elsewhere: everything is drawn again.
    erase();
    have_drawn_ = false;
  }
  // An equal version skips the cursor update and the refresh as well as the cells.
  if (have_drawn_ && screen.version() == drawn_version_) return;
  for (int r = 1; r <= ScreenModel::kRows; ++r) {
    for (int c = 1; c <= ScreenModel::kCols; ++c) {
      const ScreenModel::Cell& cell = screen.cell(r, c);
      ScreenModel::Cell& old = drawn_[(r - 1) * ScreenModel::kCols + (c - 1)];
      if (have_drawn_ && old == cell) continue;
      old = cell;
      put_cell(r, c, cell);
    }
  }
  have_drawn_ = true;
  drawn_version_ = screen.version();
  int want = screen.cursor_visible() ? 1 : 0;
  // After a failed curs_set the old state is kept, so a later draw tries again.
  if (want != cursor_shown_ && curs_set(want) != ERR) cursor_shown_ = want;
  cursor_row_ = screen.row();
  cursor_col_ = screen.col();
  // Done after the cells, since writing them moves the curses cursor; a hidden row (-1) falls back
  // to the top line.
  move(std::max(terminal_row(cursor_row_), 0), cursor_col_ - 1);
  refresh();
}

Key NcursesConsole::read_key() {
  for (;;) {
    wint_t ch = 0;
    int r = wget_wch(stdscr, &ch);
    if (r == ERR) {
      // No key; if the terminal has hung up, stop waiting on it (it would wake every wait).
      pollfd p{0, POLLIN, 0};
      if (!gone_ && poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        gone_ = true;
      return Key::none();
    }
    if (r == KEY_CODE_YES) {
      switch (ch) {
        case KEY_F(7): return {Key::kF7, 0};
        case KEY_F(8): return {Key::kF8, 0};
        case KEY_F(9): return {Key::kF9, 0};
        case KEY_F(10): return {Key::kF10, 0};
        case KEY_UP: return Key::extended(72);
        case KEY_DOWN: return Key::extended(80);
        case KEY_LEFT: return Key::extended(75);
        case KEY_RIGHT: return Key::extended(77);
        case KEY_HOME: return Key::extended(71);
        case KEY_END: return Key::extended(79);
        case KEY_PPAGE: return Key::extended(73);
        case KEY_NPAGE: return Key::extended(81);
        case KEY_IC: return Key::extended(82);
        case KEY_DC: return Key::extended(83);
        case KEY_BACKSPACE: return Key::byte(8);
        // Gives the keypad's Enter the same byte as the main one.
        case KEY_ENTER: return Key::byte(13);
        case KEY_RESIZE:
          // The terminal changed size: paint everything again from what was last drawn.
          if (have_drawn_) {
            if (lay_out(cursor_row_)) erase();
            // Makes the next refresh redraw the whole terminal, whose contents after a resize may
            // differ from what curses believes is there.
            clearok(stdscr, TRUE);
            repaint_all();
            move(std::max(terminal_row(cursor_row_), 0), cursor_col_ - 1);
            refresh();
          }
          continue;
        default: continue;  // keys the door has no use for
      }
    }
    // Characters from 256 up do not fit a key byte and are dropped; the loop goes on to the next
    // key.
    if (ch < 256) return Key::byte(static_cast<unsigned char>(ch));
  }
}

void HeadlessConsole::startup_message(std::string_view text) {
  std::string s(text);
  s += '\n';
  fwrite(s.data(), 1, s.size(), stderr);
  fflush(stderr);
}

std::unique_ptr<Console> make_console(const std::string& term, std::string& why) {
  if (stdio_is_terminal())
    if (auto c = NcursesConsole::start(term, why)) return c;
  return std::make_unique<HeadlessConsole>();
}

}  // namespace vormica
