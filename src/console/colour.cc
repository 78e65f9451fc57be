/*
 * Maps a colour code character to a screen attribute by searching a small constant table from the
 * front, with no state kept between calls.
 */
#include "console/colour.h"

namespace console {

namespace {

struct CodeColour {
  unsigned char code;
  Attribute attribute;  // foreground + 16 * background
};

constexpr Attribute kWhiteOnBlue = 15 + 16 * 1;

constexpr CodeColour kColourTable[] = {
    {'0', 15}, {'1', 11}, {'2', 14}, {'3', 13}, {'4', kWhiteOnBlue},
    {'5', 10}, {'6', 12}, {'7', 9},  {'8', 7},  {'9', 3},
    {'B', 9},  {'C', 11}, {'G', 10}, {'M', 13}, {'R', 12},
    {'W', 15}, {'Y', 14}, {'b', 1},  {'c', 3},  {'d', 8},
    {'g', 2},  {'m', 5},  {'r', 4},  {'w', 7},  {'y', 6},
};

}  // namespace

// Case counts: 'B' gives 9 and 'b' gives 1, while 'D' gives nothing though 'd' gives 8.
std::optional<Attribute> colour_for_code(unsigned char code) {
  for (const CodeColour& entry : kColourTable)
    if (entry.code == code) return entry.attribute;
  return std::nullopt;
}

}  // namespace console
