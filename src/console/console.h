// Colour-coded console output: every message the program shows goes through
// cprint, cprintln or cnewline. A message is a printf format whose text may
// carry colour codes (0x03 and a code character); the formatted text goes to
// the screen in colour and, when standard output is redirected, as a plain
// copy to standard output.
#pragma once

#include "console/screen.h"
#include "dos/text_stream.h"

namespace console {

class Console {
 public:
  // stdout_copy receives the plain copy; pass nullptr when standard output is
  // a character device, which gets none.
  Console(Screen& screen, dos::TextStream* stdout_copy);

  // Formats into a 512-byte buffer (a longer text is cut at 511 characters),
  // then shows it. Colour codes are taken from the formatted text, so a 0x03
  // inside a value acts as one.
  void cprint(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // As cprint, then the line end.
  void cprintln(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The line end alone: CR, then LF.
  void cnewline();

  // One character to the screen and, when due, to standard output (never a CR).
  void put_out_char(unsigned char c);
  // Changes the text attribute as the colour table says, or leaves it alone.
  void select_colour(unsigned char code);

  // Writes out the part of the copy that is still held back.
  void flush_copy();

  Attribute text_attribute() const { return text_attribute_; }
  bool stdout_redirected() const { return stdout_copy_ != nullptr; }

  // Nonzero: characters are copied to redirected standard output.
  int mirror_output = 1;

 private:
  void show(const char* text);

  Screen& screen_;
  dos::TextStream* stdout_copy_;
  Attribute text_attribute_;
};

}  // namespace console
