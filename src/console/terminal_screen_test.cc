#include "console/terminal_screen.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using console::TerminalScreen;

// Writes text through a terminal screen into a pipe and returns the bytes
// the terminal would receive.
std::string render(const std::string& text, TerminalScreen::Settings settings,
                   console::Attribute attribute = 0x0B) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  {
    TerminalScreen screen(fds[1], settings);
    for (unsigned char c : text) screen.write_char(c, attribute);
  }
  close(fds[1]);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return bytes;
}

TEST(TerminalScreen, SgrForEveryKindOfAttribute) {
  struct Case {
    console::Attribute attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\033[37;49m"}, {0x0B, "\033[96;49m"}, {0x03, "\033[36;49m"}, {0x01, "\033[34;49m"},
      {0x09, "\033[94;49m"}, {0x08, "\033[90;49m"}, {0x0C, "\033[91;49m"}, {0x06, "\033[33;49m"},
      {0x1F, "\033[97;44m"}, {0x4E, "\033[93;41m"},
  };
  for (const Case& c : cases) EXPECT_EQ(console::sgr_for_attribute(c.attribute), c.sgr) << int(c.attribute);
}

TEST(TerminalScreen, BytesSentToTheTerminal) {
  TerminalScreen::Settings colour{true, true, 80};
  TerminalScreen::Settings plain{false, true, 80};
  TerminalScreen::Settings dumb{false, false, 80};
  TerminalScreen::Settings narrow{false, true, 4};
  struct Case {
    const char* name;
    std::string text;
    TerminalScreen::Settings settings;
    std::string bytes;
  };
  const Case cases[] = {
      {"colour once, reset at the end", "ab", colour, "\033[96;49mab\033[0m"},
      {"no colour", "ab", plain, "ab"},
      {"line feed moves down only", "a\r\nb", plain, "a\r\033Db"},
      {"dumb terminal", "a\r\nb", dumb, "a\r\nb"},
      {"escape byte is a glyph", "\x1b[2J", plain, "\xe2\x86\x90[2J"},
      {"high bytes in code page 437", "\x84\xe9\xdb", plain, "\xc3\xa4\xce\x98\xe2\x96\x88"},
      {"bell and backspace", "\a\bx\b", plain, "\ax\b"},
      {"wrap at the width", "abcde", narrow, "abcd\r\033De"},
      {"nul is a blank", std::string("a\0b", 3), plain, "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.text, c.settings), c.bytes) << c.name;
}

TEST(TerminalScreen, DefaultColoursStandUntilTheAttributeChanges) {
  TerminalScreen::Settings colour{true, true, 80};
  EXPECT_EQ(render("ab", colour, TerminalScreen::kDefaultAttribute), "ab");
}

TEST(TerminalScreen, SettingsFromTheEnvironment) {
  struct Case {
    const char* no_color;
    const char* term;
    int width;
    bool colour;
    bool escapes;
    int width_used;
  };
  const Case cases[] = {
      {nullptr, "xterm", 132, true, true, 132}, {"1", "xterm", 80, false, true, 80},
      {"", "xterm", 80, true, true, 80},        {nullptr, "dumb", 0, false, false, 80},
      {nullptr, nullptr, 0, true, true, 80},
  };
  for (const Case& c : cases) {
    auto settings = console::settings_from_environment(c.no_color, c.term, c.width);
    EXPECT_EQ(settings.colour, c.colour);
    EXPECT_EQ(settings.escapes, c.escapes);
    EXPECT_EQ(settings.width, c.width_used);
  }
}

TEST(TerminalScreen, NoTerminalShowsNothingAndFailsNothing) {
  TerminalScreen screen(-1, TerminalScreen::Settings{});
  for (unsigned char c : std::string("text\r\n")) screen.write_char(c, 0x0C);
  screen.flush();
}

}  // namespace
