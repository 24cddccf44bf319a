#include "base/screen.h"

#include <algorithm>
#include <cstring>

namespace vormica {

void ScreenModel::clear_all() {
  cells_.fill(Cell{});
  top_ = 0;
  row_ = col_ = 1;
  ++version_;
}

void ScreenModel::clear_text_area() {
  Cell blank{' ', static_cast<uint8_t>(fg_ & 15), static_cast<uint8_t>(bg_), false};
  std::fill(cells_.begin(), cells_.begin() + kTextRows * kCols, blank);
  top_ = 0;
  row_ = col_ = 1;
  ++version_;
}

void ScreenModel::scroll() {
  top_ = (top_ + 1) % kTextRows;
  Cell blank{' ', static_cast<uint8_t>(fg_ & 15), static_cast<uint8_t>(bg_), false};
  Cell* bottom = row_cells(kTextRows);
  std::fill(bottom, bottom + kCols, blank);
}

void ScreenModel::line_end() {
  col_ = 1;
  if (row_ == kTextRows) {
    scroll();
  } else if (row_ < kTextRows) {
    ++row_;
  }
  // On the status row a line end only returns to column 1.
  ++version_;
}

void ScreenModel::put_cell(int row, int col, const Cell& c) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  row_cells(row)[col - 1] = c;
  ++version_;
}

void ScreenModel::erase_row(int row) {
  if (row < 1 || row > kRows) return;
  Cell* cells = row_cells(row);
  std::fill(cells, cells + kCols, Cell{});
  ++version_;
}

void ScreenModel::take_text_area(const ScreenModel& from) {
  for (int r = 1; r <= kTextRows; ++r) std::copy_n(from.row_cells(r), kCols, row_cells(r));
  row_ = from.row_;
  col_ = from.col_;
  ++version_;
}

void ScreenModel::move(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
  ++version_;
}

void ScreenModel::set_color(int fg, int bg) {
  fg_ = fg & 31;
  bg_ = bg & 7;
}

void ScreenModel::put(unsigned char c) {
  switch (c) {
    case 12: clear_text_area(); return;
    case 29:
      if (col_ > 1) --col_;
      return;
    case 13: col_ = 1; return;
    case 10:
      if (row_ == kTextRows) scroll();
      else if (row_ < kTextRows) ++row_;
      return;
    default: break;
  }
  Cell& cell = row_cells(row_)[col_ - 1];
  cell.ch = c;
  cell.fg = static_cast<uint8_t>(fg_ & 15);
  cell.bg = static_cast<uint8_t>(bg_);
  cell.blink = (fg_ & 16) != 0;
  if (col_ < kCols) {
    ++col_;
  } else if (row_ < kRows) {
    line_end();  // past column 80 the text goes on at the start of the next line
  }
}

namespace {

bool is_control(unsigned char c) { return c == 12 || c == 29 || c == 13 || c == 10; }

// Stores glyphs `in[0..n)` with the pen's colors; the two never overlap, so the loop is a
// straight widening copy.
void fill_glyphs(ScreenModel::Cell* __restrict out, const unsigned char* __restrict in, size_t n,
                 ScreenModel::Cell pen) {
  for (size_t j = 0; j < n; ++j) {
    ScreenModel::Cell cell = pen;
    cell.ch = in[j];
    out[j] = cell;
  }
}

}  // namespace

void ScreenModel::write(std::string_view bytes) {
  const Cell pen{' ', static_cast<uint8_t>(fg_ & 15), static_cast<uint8_t>(bg_), (fg_ & 16) != 0};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0, n = bytes.size();
  while (i < n) {
    if (is_control(p[i]) || col_ == kCols) {
      put(p[i]);
      ++i;
      continue;
    }
    // A run of glyphs before the last column goes straight into the row.
    size_t run = std::min(n - i, static_cast<size_t>(kCols - col_));
    for (int c : {12, 29, 13, 10})
      if (const void* at = std::memchr(p + i, c, run))
        run = static_cast<size_t>(static_cast<const unsigned char*>(at) - (p + i));
    fill_glyphs(row_cells(row_) + (col_ - 1), p + i, run, pen);
    col_ += static_cast<int>(run);
    i += run;
  }
  ++version_;
}

std::string ScreenModel::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= kCols; ++c) s.push_back(static_cast<char>(cell(row, c).ch));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

char32_t cp437_to_unicode(unsigned char c) {
  static const char32_t low[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                   0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                   0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                   0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  static const char32_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  if (c < 32) return low[c];
  if (c == 127) return 0x2302;
  if (c >= 128) return high[c - 128];
  return c;
}

}  // namespace vormica
