/*
 * Checks the exact bytes a TerminalScreen sends, by giving it the write end of a pipe and
 * comparing what arrives at the read end. The SGR sequence and the settings come from plain
 * functions, so those are checked from tables without a descriptor. The case without a controlling
 * terminal runs in a forked child, because leaving the session changes the whole process. Output
 * is read only after the screen is destroyed, since its destructor sends the pending bytes and any
 * closing colour reset.
 */
#include "console/terminal_screen.h"

#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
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
    // The screen buffers and does not own fds[1], so this block must end, and the destructor
    // flush, before the descriptor is closed below.
    TerminalScreen screen(fds[1], settings);
    for (unsigned char c : text) screen.write_char(c, attribute);
  }
  // With the write end closed, read returns 0 after the last byte; left open, the loop would wait
  // forever. Nothing is read until all is written, so the output must fit in the pipe's buffer.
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
  // For 0x4E the foreground is 14, giving 90 + 3 = 93, and the background is 4, giving 40 + 1 =
  // 41. Background 0 gives 49 instead of 40.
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
  // In the wrap case the fourth glyph reaches the width of 4, so CR and ESC D go out before "e"
  // arrives. In the backspace case the first one is dropped at column 0, and the one after "x"
  // moves from column 1. The text with a NUL needs its length given, or it would end at "a".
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
  // The attribute equals shown_ from the start, so neither set_colour nor the destructor adds a
  // sequence.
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
  // An empty NO_COLOR counts as not set, and a width of 0 becomes 80.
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

// In a session of its own, a process has no controlling terminal: its
// screen writes nowhere (not to its standard streams either), and neither
// writing, putting the colours back nor ending the screen fails or stops it.
TEST(TerminalScreen, NoTerminalShowsNothingAndFailsNothing) {
  int streams[2];
  ASSERT_EQ(pipe(streams), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(streams[0]);
    // setsid fails for a process group leader, which a newly forked child is not. Both standard
    // streams lead to the pipe, so a stray byte on either reaches the parent.
    if (setsid() < 0 || dup2(streams[1], STDOUT_FILENO) < 0 || dup2(streams[1], STDERR_FILENO) < 0) _exit(2);
    if (open("/dev/tty", O_WRONLY) >= 0) _exit(3);  // the test itself would be wrong
    {
      std::unique_ptr<console::Screen> screen = console::open_process_screen();
      for (unsigned char c : std::string("text\a\b\r\n")) screen->write_char(c, 0x0C);
      screen->flush();
      screen->plain();
      for (unsigned char c : std::string("more")) screen->write_char(c, 0x1F);
      console::restore_process_screen_colours();
    }
    // Called once with the screen alive and once after its end; both times the process descriptor
    // is -1, so it returns without writing.
    console::restore_process_screen_colours();
    // _exit keeps the child from running the rest of the test program or its exit handlers.
    _exit(0);
  }
  close(streams[1]);
  std::string written;
  char buf[256];
  // Reading to the end before waitpid means the child cannot block on a full pipe while the parent
  // waits for it.
  for (ssize_t n; (n = read(streams[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<std::size_t>(n));
  close(streams[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(written, "");
}

// The colours go back once, at the end or when another writer needs the
// terminal, and only when they were changed.
TEST(TerminalScreen, TheTerminalsColoursGoBackWhenChanged) {
  TerminalScreen::Settings settings;
  EXPECT_EQ(render("a", settings, 0x0C), "\033[91;49ma\033[0m");
  EXPECT_EQ(render("a", settings, TerminalScreen::kDefaultAttribute), "a");
  settings.colour = false;
  EXPECT_EQ(render("a", settings, 0x0C), "a");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    TerminalScreen screen(fds[1], TerminalScreen::Settings{});
    screen.write_char('a', 0x0C);
    screen.plain();
    // The second call finds shown_ already at the default and adds no reset. The first one also
    // makes "b" send its colour again, though the attribute is the same as for "a".
    screen.plain();
    screen.write_char('b', 0x0C);
  }
  close(fds[1]);
  char buf[256];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)),
            "\033[91;49ma\033[0m\033[91;49mb\033[0m");
}

}  // namespace
