/*
 * Checks the in-memory screen by writing short strings and reading back its cells, cursor and bell
 * count. A table covers control bytes and the wrap, and two further tests cover scrolling by line
 * feed and by wrap.
 */
#include "console/virtual_screen.h"

#include <gtest/gtest.h>

namespace {

using console::VirtualScreen;

void write(VirtualScreen& screen, const std::string& text, console::Attribute attribute = 0x0C) {
  for (unsigned char c : text) screen.write_char(c, attribute);
}

TEST(VirtualScreen, DosRulesForControlBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string row0;
    std::string row1;
    int row;
    int column;
    int bells;
  };
  const Case cases[] = {
      {"bell does not move", "ab\a", "ab", "", 0, 2, 1},
      {"backspace erases nothing", "abc\b\bX", "aXc", "", 0, 2, 0},
      {"backspace stops at the left edge", "\b\bX", "X", "", 0, 1, 0},
      {"line feed keeps the column", "ab\ncd", "ab", "  cd", 1, 4, 0},
      {"carriage return keeps the row", "abc\rX", "Xbc", "", 0, 1, 0},
      {"tab is a glyph", "a\tb", "a\tb", "", 0, 3, 0},
      {"wrap after the last column", "0123456789x", "0123456789", "x", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualScreen screen(3, 10);
    write(screen, c.text);
    // row_text pads with blanks to ten columns, so only the expected prefix is compared.
    EXPECT_EQ(screen.row_text(0).substr(0, c.row0.size()), c.row0);
    EXPECT_EQ(screen.row_text(1).substr(0, c.row1.size()), c.row1);
    EXPECT_EQ(screen.cursor_row(), c.row);
    EXPECT_EQ(screen.cursor_column(), c.column);
    EXPECT_EQ(screen.bells(), c.bells);
  }
}

TEST(VirtualScreen, ScrollBringsABlankRowInTheCurrentAttribute) {
  VirtualScreen screen(2, 4);
  write(screen, "ab\r\ncd", 0x02);
  // The cursor is already on the bottom row, so this line feed scrolls.
  write(screen, "\r\n", 0x1F);
  EXPECT_EQ(screen.row_text(0), "cd  ");
  EXPECT_EQ(screen.row_text(1), "    ");
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.attribute_at(0, 0), 0x02);
  // This cell was never written; it moved up from row 1 with the constructor's attribute.
  EXPECT_EQ(screen.attribute_at(0, 3), 0x07);
  for (int column = 0; column < 4; ++column) EXPECT_EQ(screen.attribute_at(1, column), 0x1F);
}

TEST(VirtualScreen, WrapOnTheBottomRowScrolls) {
  VirtualScreen screen(2, 3);
  // "abc" fills row 0 and wraps; "def" fills the bottom row, whose wrap scrolls it up to row 0,
  // leaving "g" at the start of a blank row.
  write(screen, "abcdefg", 0x05);
  EXPECT_EQ(screen.row_text(0), "def");
  EXPECT_EQ(screen.row_text(1), "g  ");
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
}

}  // namespace
