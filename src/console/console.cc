/*
 * Formats coloured messages and sends them to the screen, with an optional plain copy to standard
 * output, and can hold them back so that text produced later still appears in its proper place.
 * Printed text and error lines take the same fork: written at once when nothing is held, otherwise
 * queued in one deque of pieces. Filling the oldest open place drains that deque from the front,
 * which keeps both outputs in their original order.
 */
#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/colour.h"

namespace console {

namespace {
constexpr std::size_t kFormatBuffer = 512;
constexpr Attribute kBlink = 0x80;
}  // namespace

Console::Console(Screen& screen, dos::TextStream* stdout_copy)
    : screen_(screen),
      stdout_copy_(stdout_copy),
      text_attribute_(static_cast<Attribute>(screen.initial_attribute() & ~kBlink)) {}

void Console::hold(Part::Kind kind, std::string_view text) {
  // Place numbers keep counting up while pieces leave the front, so first_piece_ turns a number
  // into an index. There is no range check here: the place being filled must still be in the
  // deque.
  Piece& piece = filling_ ? held_[*filling_ - first_piece_] : held_.back();
  // Text to show joins the text just before it; lines for standard error
  // stay parts of their own.
  if (kind == Part::kShown && !piece.parts.empty() && piece.parts.back().kind == Part::kShown)
    piece.parts.back().text += text;
  else
    piece.parts.push_back(Part{kind, std::string(text)});
  held_bytes_ += text.size();
}

void Console::show(const char* text) {
  if (holding()) hold(Part::kShown, text);
  else render(text);
}

bool Console::error_line(const std::string& text) { return say_error(Part::kErrorLine, text); }

bool Console::error_bytes(const std::string& bytes) {
  // No empty part is queued, but the caller still learns whether errors are taken here.
  if (bytes.empty()) return errors_ != nullptr;
  return say_error(Part::kErrorBytes, bytes);
}

bool Console::say_error(Part::Kind kind, std::string_view text) {
  if (errors_ == nullptr) return false;
  if (holding()) hold(kind, text);
  else write_error(kind, text);
  return true;
}

void Console::write_error(Part::Kind kind, std::string_view text) {
  // A log that takes both outputs keeps their order.
  flush_copy();
  if (kind == Part::kErrorLine) errors_->put_line(text);
  else errors_->put_raw(text);
}

void Console::release(Piece& piece) {
  for (Part& part : piece.parts) {
    held_bytes_ -= part.text.size();
    if (part.kind == Part::kShown) render(part.text.c_str());
    else write_error(part.kind, part.text);
  }
}

std::size_t Console::keep_place() {
  held_.push_back(Piece{{}, true});
  const std::size_t place = first_piece_ + held_.size() - 1;
  // The closed piece after the open one collects text shown later. Two calls on an empty queue
  // thus return places 0 and 2, with pieces 1 and 3 for the text that follows each.
  held_.push_back(Piece{});
  ++open_places_;
  return place;
}

void Console::begin_place(std::size_t place) { filling_ = place; }

void Console::end_place(std::size_t) { filling_.reset(); }

void Console::fill_place(std::size_t place) {
  filling_.reset();
  // An unknown or already filled place is ignored, so open_places_ drops once per place.
  if (place < first_piece_ || place - first_piece_ >= held_.size() || !held_[place - first_piece_].open) return;
  held_[place - first_piece_].open = false;
  --open_places_;
  // Stops at the first piece still open. With places 0 and 2 kept, filling 2 shows nothing;
  // filling 0 then releases pieces 0 to 3 in order.
  while (!held_.empty() && !held_.front().open) {
    Piece piece = std::move(held_.front());
    held_.pop_front();
    ++first_piece_;
    release(piece);
  }
}

void Console::render(const char* text) {
  for (const char* p = text; *p != '\0';) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == kColourCodeLead) {
      // A lead byte at the very end hands over the terminating zero, which
      // is no code, and the walk ends there.
      select_colour(static_cast<unsigned char>(p[1]));
      if (p[1] == '\0') break;
      // Both bytes are skipped even when the code selects no colour, so neither is shown.
      p += 2;
    } else {
      put_out_char(c);
      ++p;
    }
  }
  screen_.flush();
}

void Console::cprint(const char* format, ...) {
  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  show(buffer);
}

void Console::cprintln(const char* format, ...) {
  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  show(buffer);
  cnewline();
}

void Console::cnewline() { cprint("\r\n"); }

void Console::put_out_char(unsigned char c) {
  screen_.write_char(c, text_attribute_);
  if (mirror_output == 0 || stdout_copy_ == nullptr) return;
  // The copy gets a line end as LF alone.
  if (c == kCarriageReturn) return;
  stdout_copy_->put(c);
}

void Console::flush_copy() {
  if (stdout_copy_ != nullptr) stdout_copy_->flush();
}

void Console::select_colour(unsigned char code) {
  if (auto attribute = colour_for_code(code)) text_attribute_ = *attribute;
}

}  // namespace console
