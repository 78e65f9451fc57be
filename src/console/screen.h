// The text screen: the one seam between the console and whatever shows it.
#pragma once

#include <cstdint>

namespace console {

// A DOS text attribute: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
using Attribute = std::uint8_t;

constexpr unsigned char kBell = 0x07;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;

class Screen {
 public:
  virtual ~Screen() = default;

  // The attribute of the cell under the cursor when the program starts,
  // blink cleared: the colour of text written before the first colour code.
  virtual Attribute initial_attribute() const = 0;

  // Writes one byte at the cursor as a DOS text screen does: BEL sounds, BS
  // moves left unless at the left edge, LF moves down keeping the column, CR
  // goes to the left edge; every other byte is shown as its glyph and the
  // cursor moves right, to the next row after the last column. Moving below
  // the bottom row scrolls up and brings in a blank row in `attribute`.
  virtual void write_char(unsigned char c, Attribute attribute) = 0;

  // Makes everything written so far visible.
  virtual void flush() {}

  // Makes everything written so far visible in the screen's own default
  // colours, for output that another writer puts on the same screen; the
  // current attribute holds again from the next character.
  virtual void plain() { flush(); }
};

}  // namespace console
