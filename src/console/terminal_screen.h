// The real text screen: the controlling terminal, with DOS screen rules
// rendered as ANSI sequences and code page 437 glyphs in UTF-8.
#pragma once

#include <memory>
#include <string>

#include "console/screen.h"

namespace console {

class TerminalScreen : public Screen {
 public:
  struct Settings {
    bool colour = true;        // emit SGR colour sequences
    bool escapes = true;       // LF as ESC D; false on a dumb terminal
    int width = 80;            // columns, for the wrap after the last one
  };

  // Writes to fd, closing it at the end when owns_fd; -1 shows nothing.
  TerminalScreen(int fd, Settings settings, bool owns_fd = false);
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;
  ~TerminalScreen() override;

  Attribute initial_attribute() const override { return kDefaultAttribute; }
  void write_char(unsigned char c, Attribute attribute) override;
  void flush() override;
  // Puts the terminal's own colours back and shows everything written, so
  // that what another writer puts on the same terminal (standard error, a
  // program started) is in them. The next character sets its colour again.
  void plain() override;

  // The terminal's colours stand for this attribute until the first code.
  static constexpr Attribute kDefaultAttribute = 0x07;

 private:
  void emit(const char* bytes);
  void set_colour(Attribute attribute);
  void next_row();

  int fd_;
  bool owns_fd_;
  Settings settings_;
  int column_ = 0;
  // The colours the terminal shows; kDefaultAttribute stands for its own.
  Attribute shown_ = kDefaultAttribute;
  std::string pending_;
};

// The screen of this process: its controlling terminal (/dev/tty), its width
// and colour settings taken from the terminal and from NO_COLOR and TERM. With
// no controlling terminal the screen shows nothing and reports no error.
std::unique_ptr<Screen> open_process_screen();

// Puts the terminal's own colours back on the process's screen when they
// may have been changed: one write of SGR 0, safe to call from a signal
// handler, for a run that a signal ends.
void restore_process_screen_colours();

// The settings that NO_COLOR and TERM ask for (either may be null).
TerminalScreen::Settings settings_from_environment(const char* no_color, const char* term, int width);

// The SGR sequence that shows a DOS attribute: DOS colour i is ANSI colour
// [0,4,2,6,1,5,3,7][i mod 8], bright foregrounds as 90-97, a black
// background as the terminal's own (49).
std::string sgr_for_attribute(Attribute attribute);

}  // namespace console
