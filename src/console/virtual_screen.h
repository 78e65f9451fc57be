// A text screen in memory, with the DOS rules, for tests.
#pragma once

#include <string>
#include <vector>

#include "console/screen.h"

namespace console {

class VirtualScreen : public Screen {
 public:
  // Both sizes must be positive, as the first glyph is stored without a bounds check.
  VirtualScreen(int rows, int columns, Attribute initial = 0x07);

  Attribute initial_attribute() const override { return initial_; }
  void write_char(unsigned char c, Attribute attribute) override;

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  int bells() const { return bells_; }
  // Rows and columns count from 0 and are not checked against the size.
  unsigned char char_at(int row, int column) const { return cell(row, column).c; }
  Attribute attribute_at(int row, int column) const { return cell(row, column).attribute; }
  // The characters of one row, trailing blanks included.
  std::string row_text(int row) const;

 private:
  struct Cell {
    // The byte as written, not converted to UTF-8, so a NUL stays distinct from the initial blank.
    unsigned char c;
    Attribute attribute;
  };
  const Cell& cell(int row, int column) const { return cells_[static_cast<std::size_t>(row * columns_ + column)]; }
  void line_feed(Attribute attribute);

  int rows_;
  int columns_;
  Attribute initial_;
  // Row after row: with 10 columns, row 1, column 4 is element 14.
  std::vector<Cell> cells_;
  int row_ = 0;
  // Stays below columns_ between calls.
  int column_ = 0;
  int bells_ = 0;
};

}  // namespace console
