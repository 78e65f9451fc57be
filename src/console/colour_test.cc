/*
 * Checks the colour lookup over all 256 byte values: one test compares the attribute of each
 * listed code, the other makes sure that no byte outside the list is taken for a code.
 */
#include "console/colour.h"

#include <gtest/gtest.h>

namespace {

using console::colour_for_code;

TEST(ColourTable, EveryCodeGivesItsColour) {
  struct Case {
    unsigned char code;
    int foreground;
    int background;
  };
  const Case cases[] = {
      {'0', 15, 0}, {'1', 11, 0}, {'2', 14, 0}, {'3', 13, 0}, {'4', 15, 1},
      {'5', 10, 0}, {'6', 12, 0}, {'7', 9, 0},  {'8', 7, 0},  {'9', 3, 0},
      {'B', 9, 0},  {'C', 11, 0}, {'G', 10, 0}, {'M', 13, 0}, {'R', 12, 0},
      {'W', 15, 0}, {'Y', 14, 0}, {'b', 1, 0},  {'c', 3, 0},  {'d', 8, 0},
      {'g', 2, 0},  {'m', 5, 0},  {'r', 4, 0},  {'w', 7, 0},  {'y', 6, 0},
  };
  for (const Case& c : cases) {
    auto attribute = colour_for_code(c.code);
    ASSERT_TRUE(attribute.has_value()) << c.code;
    // Only '4' has a background other than black: 15 + 16 * 1 = 31.
    EXPECT_EQ(*attribute, c.foreground + 16 * c.background) << c.code;
  }
}

TEST(ColourTable, EveryOtherByteIsNoCode) {
  const std::string known = "0123456789BCGMRWYbcdgmrwy";
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    bool is_code = colour_for_code(static_cast<unsigned char>(b)).has_value();
    EXPECT_EQ(is_code, b != 0 && known.find(static_cast<char>(b)) != std::string::npos) << b;
  }
}

}  // namespace
