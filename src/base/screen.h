// The sysop's local screen as a model: 80 x 25 cells of the PC text screen.
//
// Rows 1-24 are the text area and scroll; row 25 (the status line) never moves. Form feed
// clears the text area, byte 29 moves one column left, CR goes to column 1, LF one row down;
// every other byte is a glyph of code page 437. Colors are the PC's: foreground 0-15 with
// blink as +16, background 0-7.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vormica {

class ScreenModel {
 public:
  static constexpr int kRows = 25, kCols = 80, kTextRows = 24;

  struct Cell {
    unsigned char ch = ' ';
    uint8_t fg = 7;  // 0-15
    uint8_t bg = 0;  // 0-7
    bool blink = false;
    bool operator==(const Cell&) const = default;
  };

  ScreenModel() { clear_all(); }

  // Writes bytes at the cursor, interpreting the control bytes above.
  void write(std::string_view bytes);
  // Moves to the start of the next line, scrolling the text area at its bottom.
  void line_end();
  // Moves the cursor (1-based; clamped to the screen).
  void move(int row, int col);
  // Sets the current colors: foreground 0-31 (16-31 blinking), background 0-7.
  void set_color(int fg, int bg);
  void clear_text_area();
  void clear_all();
  void set_cursor_visible(bool v) {
    if (v != cursor_visible_) ++version_;
    cursor_visible_ = v;
  }
  // Blanks one row in the default colors; the cursor stays.
  void erase_row(int row);
  // Takes the text area (rows 1-24) and the cursor of `from`; the status row stays.
  void take_text_area(const ScreenModel& from);
  // Sets one cell as it is (a copy of another screen, such as a monitor's).
  void put_cell(int row, int col, const Cell& c);

  int row() const { return row_; }
  int col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }
  int fg() const { return fg_; }
  int bg() const { return bg_; }
  const Cell& cell(int row, int col) const { return row_cells(row)[col - 1]; }
  // Row text (glyph bytes as stored), trailing blanks trimmed; for tests and diagnostics.
  std::string row_text(int row) const;
  // Bumped on every change, so a display can skip redraws.
  uint64_t version() const { return version_; }

 private:
  void put(unsigned char c);
  void scroll();
  // The text rows are a ring: a scroll moves top_, the row shown first, and blanks one row.
  const Cell* row_cells(int row) const {
    int physical = row > kTextRows ? row - 1 : (row - 1 + top_) % kTextRows;
    return &cells_[physical * kCols];
  }
  Cell* row_cells(int row) { return const_cast<Cell*>(std::as_const(*this).row_cells(row)); }
  std::array<Cell, kRows * kCols> cells_{};
  int top_ = 0;
  int row_ = 1, col_ = 1;
  int fg_ = 7, bg_ = 0;
  bool cursor_visible_ = true;
  uint64_t version_ = 0;
};

// The Unicode character shown for a code page 437 byte.
char32_t cp437_to_unicode(unsigned char c);

}  // namespace vormica
