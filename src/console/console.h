// Colour-coded console output: every message the program shows goes through
// cprint, cprintln or cnewline. A message is a printf format whose text may
// carry colour codes (0x03 and a code character); the formatted text goes to
// the screen in colour and, when standard output is redirected, as a plain
// copy to standard output.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // Keeps a place for what is shown later, where it would have come: from
  // here on nothing is shown until every place before it is filled. The
  // text held is the formatted text, colour codes and all, so that it shows
  // later exactly as it would have shown then.
  std::size_t keep_place();
  // What is shown from here until fill_place ends goes to the place kept.
  void begin_place(std::size_t place);
  // What is shown goes on as before; the place stays open, with what it
  // got so far.
  void end_place(std::size_t place);
  // The place is filled: what it held, and whatever waited only for it,
  // is shown.
  void fill_place(std::size_t place);
  // Standard error, when its lines are to keep their place beside what is
  // shown: a line said while text is held waits with it (null: none do).
  void hold_errors_with_text(dos::TextStream* errors) { errors_ = errors; }
  // A line for standard error (its line end added), or bytes that another
  // program wrote there (in text mode already): written at once, or, while
  // text is held back, held in order with it. False when there is no
  // standard error to hold them for (the caller writes them itself).
  bool error_line(const std::string& text);
  bool error_bytes(const std::string& bytes);
  // Whether what is shown now is held back (a place before it is open).
  bool holding() const { return filling_.has_value() || !held_.empty(); }
  // Places kept and not yet filled.
  std::size_t places_open() const { return open_places_; }
  // Bytes of text held back.
  std::size_t held_bytes() const { return held_bytes_; }

  Attribute text_attribute() const { return text_attribute_; }
  bool stdout_redirected() const { return stdout_copy_ != nullptr; }

  // Nonzero: characters are copied to redirected standard output.
  int mirror_output = 1;

 private:
  void show(const char* text);
  void render(const char* text);

  // What waits to be shown: places kept (open until filled) and the text
  // between them. The first piece's number is first_piece_.
  // What a piece holds, in order: text to show, and lines or bytes for
  // standard error.
  struct Part {
    enum Kind { kShown, kErrorLine, kErrorBytes } kind;
    std::string text;
  };
  struct Piece {
    std::vector<Part> parts;
    bool open = false;
  };
  void hold(Part::Kind kind, std::string_view text);
  void release(Piece& piece);
  // A part for standard error: written at once, or held while text is.
  bool say_error(Part::Kind kind, std::string_view text);
  void write_error(Part::Kind kind, std::string_view text);
  dos::TextStream* errors_ = nullptr;
  std::deque<Piece> held_;
  std::size_t first_piece_ = 0;
  std::optional<std::size_t> filling_;
  std::size_t open_places_ = 0;
  std::size_t held_bytes_ = 0;

  Screen& screen_;
  dos::TextStream* stdout_copy_;
  Attribute text_attribute_;
};

}  // namespace console
