// The sysop's console on Linux: curses on a terminal, or nothing when there is none.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/screen.h"
#include "platform/console.h"

namespace vormica {

// The display and the keyboard together, as one console provides both.
class Console : public Display, public Keyboard {};

// Draws the screen model with curses and reads keys from it. Needs standard input and output
// to be terminals.
class NcursesConsole : public Console {
 public:
  // Starts curses on standard I/O with newterm, which (unlike initscr) never ends the
  // process, for the terminal `term` (TERM as the environment has it): null, with `why` said in
  // plain words, when it is empty or unknown to terminfo or names a terminal curses cannot
  // drive (one that cannot move the cursor).
  static std::unique_ptr<NcursesConsole> start(const std::string& term, std::string& why);
  ~NcursesConsole() override;
  NcursesConsole(const NcursesConsole&) = delete;
  NcursesConsole& operator=(const NcursesConsole&) = delete;

  void draw(const ScreenModel& screen) override;
  bool headless() const override { return false; }
  void startup_message(std::string_view text) override;
  // -1 once the terminal has hung up: there is no keyboard left to wait for.
  int wait_fd() const override { return gone_ ? -1 : 0; }
  Key read_key() override;

 private:
  NcursesConsole() = default;
  void set_up();
  void put_cell(int row, int col, const ScreenModel::Cell& c);
  void repaint_all();
  // Fits the screen to the terminal's rows: true when what row goes where has changed.
  bool lay_out(int cursor_row);
  // The terminal's row (0-based) that shows the screen's `row`, or -1 when none does.
  int terminal_row(int row) const;

  // A terminal of fewer than 25 rows shows the status line (row 25) on its last row and, above
  // it, the text rows around the cursor: `hidden_` rows of the text area are above them.
  int lines_ = 0;  // the terminal's rows when laid out; 0: not yet
  int hidden_ = 0;

  std::array<ScreenModel::Cell, ScreenModel::kRows * ScreenModel::kCols> drawn_{};
  bool have_drawn_ = false;
  uint64_t drawn_version_ = 0;
  int cursor_row_ = 1, cursor_col_ = 1;
  int cursor_shown_ = -1;  // the curs_set state last set; -1 unknown
  int color_mode_ = 0;     // 16: bright colors are their own; 8: bright by bold; 0: no colors
  bool gone_ = false;      // the sysop's terminal hung up
};

// No sysop terminal: the model alone.
class HeadlessConsole : public Console {
 public:
  void draw(const ScreenModel&) override {}
  bool headless() const override { return true; }
  void startup_message(std::string_view text) override;
  int wait_fd() const override { return -1; }
  Key read_key() override { return Key::none(); }
};

// NcursesConsole when standard input and output are both terminals that curses can drive,
// else HeadlessConsole. The console can never end the door: when curses cannot start on a
// terminal, `why` says why and the door goes on headless.
std::unique_ptr<Console> make_console(const std::string& term, std::string& why);

// Gives the terminal back (endwin) if curses has it; safe to call any number of times.
void console_restore();
// Writes to standard error the start-up messages a terminal console showed, once the terminal
// has been given back (the door ended on a failure the sysop must still be able to read).
void console_print_kept_messages();
// True when standard input and output are both terminals.
bool stdio_is_terminal();
// True when standard error is the same open file as standard input or output: the caller's
// line or the console's terminal, where nothing else may be written.
bool stderr_is_stdio();

}  // namespace vormica
