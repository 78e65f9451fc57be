/*
 * Keeps a DOS text screen as an array of cells and a cursor. Glyphs are stored at the cursor, and
 * both an explicit line feed and the wrap after the last column go through line_feed, which
 * scrolls on the bottom row.
 */
#include "console/virtual_screen.h"

#include <algorithm>

namespace console {

VirtualScreen::VirtualScreen(int rows, int columns, Attribute initial)
    : rows_(rows),
      columns_(columns),
      initial_(initial),
      cells_(static_cast<std::size_t>(rows * columns), Cell{' ', initial}) {}

void VirtualScreen::line_feed(Attribute attribute) {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  // The cursor stays on the bottom row while the others move up; only the new row takes the
  // attribute.
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), Cell{' ', attribute});
}

void VirtualScreen::write_char(unsigned char c, Attribute attribute) {
  switch (c) {
    case kBell:
      ++bells_;
      return;
    case kBackspace:
      if (column_ > 0) --column_;
      return;
    case kLineFeed:
      line_feed(attribute);
      return;
    case kCarriageReturn:
      column_ = 0;
      return;
    default:
      // The cursor is inside the grid here, because a full row wraps at once.
      cells_[static_cast<std::size_t>(row_ * columns_ + column_)] = Cell{c, attribute};
      if (++column_ == columns_) {
        column_ = 0;
        line_feed(attribute);
      }
  }
}

std::string VirtualScreen::row_text(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) text.push_back(static_cast<char>(char_at(row, column)));
  return text;
}

}  // namespace console
