// Pages: the more-prompt and the caller's screen size.
#include <algorithm>
#include <string>
#include <utility>

#include "base/charset.h"
#include "terminal/terminal.h"

namespace vormica {

// ---- More-prompt ----

namespace {

// Erases the prompt and the reply typed after it, on the rows above the cursor (Enter has
// moved it to the next line), so the listing's end leaves nothing of them on either screen.
// Each screen's rows are counted at its own width from the prompt's column over everything
// echoed after it: the caller's terminal at its columns, holding the wrap after its last
// column; the local screen at 80, where writing the last column moves to the next row at once.
void erase_more_prompt(Terminal& t, int prompt_col) {
  constexpr size_t kPromptWidth = 32;  // "[ENTER] to continue, [E] to end "
  const size_t used = static_cast<size_t>(prompt_col - 1) + kPromptWidth + t.editor.reply_columns();
  ScreenModel& m = caller_model(t);
  if (!t.local_mode) {
    int rows = std::min(static_cast<int>((used - 1) / t.cols) + 1, t.rows - 1);
    for (int i = 0; i < rows; ++i) t.outgoing += "\x1b[A\x1b[K";
  }
  int rows = std::min(static_cast<int>(used / ScreenModel::kCols) + 1, m.row() - 1);
  for (int i = 0; i < rows; ++i) {
    m.move(m.row() - 1, 1);
    m.erase_row(m.row());
  }
  if (!t.local_mode && !t.hold_output) flush_output(t);
  show_caller_view(t);
}

}  // namespace

std::string more_prompt(Terminal& t) {
  // The prompt takes its own colors; those in force come back after it.
  const Look saved = t.look;
  start_page(t);
  t.look.fg = 4;
  t.look.back = 7;
  // The prompt stands where a placed line put the position in force, else at the cursor.
  const int prompt_col = t.place.placed() ? t.place.col : caller_model(t).col();
  send_output(t, "[ENTER] to continue, [E] to end ", true);
  line_input(t);
  std::string more_answer = t.editor.reply();
  if (more_answer.find_first_of("eE") != std::string::npos) {
    more_answer = "Q";
    if (t.listing_active) {
      t.listing_ended = true;
      erase_more_prompt(t, prompt_col);
    }
  }
  start_page(t);
  t.look.fg = saved.fg;
  t.look.back = saved.back;
  return more_answer;
}

// ---- The caller's screen ----

bool screen_size_sane(int rows, int cols) {
  return rows >= 10 && rows <= 200 && cols >= 40 && cols <= 200;
}

bool set_screen_size(Terminal& t, int rows, int cols, Origin from) {
  if (!screen_size_sane(rows, cols)) return false;
  t.rows = rows;
  t.cols = cols;
  t.size_source = from;
  return true;
}

void start_page(Terminal& t) {
  t.line_count = 0;
  if (t.line) {
    unsigned reports = t.line->window_reports();
    if (t.window_polled || reports != t.window_reports_seen) {
      Line::Window w = t.line->window();
      // The first report of a client asked for its window size is its size at the start,
      // and the board's own file says more; a later change is a resize.
      bool first_report = t.window_reports_seen == 0 && reports > 0;
      bool changed = w.rows != t.window_seen.rows || w.cols != t.window_seen.cols;
      if (changed && !(first_report && t.size_source == Origin::kBbsdevDrp))
        set_screen_size(t, w.rows, w.cols, w.from);
      t.window_seen = w;
      t.window_reports_seen = reports;
    }
  }
  t.page_lines = t.rows - 1;
}

std::string describe_charset_and_size(const Terminal& t) {
  return std::string("character set ") + charset_name(t.charset) + " (" +
         origin_text(t.charset_source) + "), screen " + std::to_string(t.rows) + " rows by " +
         std::to_string(t.cols) + " columns (" + origin_text(t.size_source) + ")";
}

}  // namespace vormica
