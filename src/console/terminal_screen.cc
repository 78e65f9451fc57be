#include "console/terminal_screen.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/cp437.h"

namespace console {

namespace {

constexpr int kAnsiForDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::size_t kFlushAt = 4096;
constexpr char kTerminalColours[] = "\033[0m";

// The process's screen, for a signal handler: its descriptor, and whether
// it may show colours other than the terminal's own.
volatile int process_screen_fd = -1;
volatile sig_atomic_t process_screen_coloured = 0;

}  // namespace

std::string sgr_for_attribute(Attribute attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  int fg = (foreground < 8 ? 30 : 90) + kAnsiForDos[foreground % 8];
  int bg = background == 0 ? 49 : 40 + kAnsiForDos[background];
  return "\033[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

TerminalScreen::Settings settings_from_environment(const char* no_color, const char* term, int width) {
  TerminalScreen::Settings settings;
  bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  settings.colour = !dumb && !(no_color != nullptr && no_color[0] != '\0');
  settings.escapes = !dumb;
  settings.width = width > 0 ? width : 80;
  return settings;
}

TerminalScreen::TerminalScreen(int fd, Settings settings, bool owns_fd)
    : fd_(fd), owns_fd_(owns_fd), settings_(settings) {}

TerminalScreen::~TerminalScreen() {
  // Give the shell its own colours back.
  plain();
  if (fd_ >= 0 && fd_ == process_screen_fd) process_screen_fd = -1;
  if (owns_fd_ && fd_ >= 0) close(fd_);
}

void TerminalScreen::plain() {
  if (shown_ != kDefaultAttribute) {
    pending_ += kTerminalColours;
    shown_ = kDefaultAttribute;
  }
  flush();
}

void restore_process_screen_colours() {
  const int fd = process_screen_fd;
  if (fd < 0 || !process_screen_coloured) return;
  ssize_t written = write(fd, kTerminalColours, sizeof kTerminalColours - 1);
  (void)written;  // nothing more can be done for a run that is ending
}

void TerminalScreen::emit(const char* bytes) {
  pending_ += bytes;
  if (pending_.size() >= kFlushAt) flush();
}

void TerminalScreen::set_colour(Attribute attribute) {
  if (!settings_.colour || attribute == shown_) return;
  pending_ += sgr_for_attribute(attribute);
  shown_ = attribute;
  if (fd_ >= 0 && fd_ == process_screen_fd) process_screen_coloured = 1;
}

void TerminalScreen::next_row() { emit(settings_.escapes ? "\033D" : "\n"); }

void TerminalScreen::write_char(unsigned char c, Attribute attribute) {
  if (fd_ < 0) return;
  // A scroll brings in a blank row in the current colours, so they are set
  // before a line feed too.
  set_colour(attribute);
  switch (c) {
    case kBell:
      emit("\a");
      return;
    case kBackspace:
      if (column_ > 0) {
        --column_;
        emit("\b");
      }
      return;
    case kLineFeed:
      next_row();
      return;
    case kCarriageReturn:
      column_ = 0;
      emit("\r");
      return;
    default:
      emit(cp437_glyph(c));
      if (++column_ >= settings_.width) {
        // DOS moves on at once; a terminal would wait for the next glyph.
        column_ = 0;
        emit("\r");
        next_row();
      }
  }
}

void TerminalScreen::flush() {
  // Every write ends in the terminal's own colours, so that a program that
  // shares the terminal (a pager reading zelvo's copy) never inherits one,
  // whenever it starts; the next write sets its colours again.
  if (shown_ != kDefaultAttribute && !pending_.empty()) {
    pending_ += kTerminalColours;
    shown_ = kDefaultAttribute;
  }
  const char* p = pending_.data();
  std::size_t left = pending_.size();
  while (fd_ >= 0 && left > 0) {
    ssize_t n = write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  pending_.clear();
}

std::unique_ptr<Screen> open_process_screen() {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  int width = 0;
  struct winsize size;
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0) width = size.ws_col;
  process_screen_coloured = 0;
  process_screen_fd = fd;
  return std::make_unique<TerminalScreen>(
      fd, settings_from_environment(std::getenv("NO_COLOR"), std::getenv("TERM"), width), true);
}

}  // namespace console
