// The real binary inside a real terminal (tmux): what the screen shows and
// in which colours.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "help_text.h"
#include "program_runner.h"
#include "shell.h"
#include "tmux.h"

namespace {

using testing_support::shell;
using testing_support::TempTree;
using testing_support::Tmux;
using testing_support::have_tmux;

// The colours in which the terminal shows the first character of text in a
// capture with escapes, as "FG/BG" with "default" for the terminal's own;
// "absent" when text is not there.
std::string colours_at(const std::string& capture, const std::string& text) {
  std::size_t at = capture.find(text);
  if (at == std::string::npos) return "absent";
  std::string fg = "default", bg = "default";
  for (std::size_t i = capture.find("\033["); i < at; i = capture.find("\033[", i + 1)) {
    std::size_t end = capture.find_first_not_of("0123456789;", i + 2);
    if (end == std::string::npos || end > at || capture[end] != 'm') continue;
    std::string params = capture.substr(i + 2, end - i - 2);
    std::vector<int> codes;
    for (std::size_t p = 0; p <= params.size();) {
      std::size_t semi = params.find(';', p);
      if (semi == std::string::npos) semi = params.size();
      codes.push_back(semi > p ? std::stoi(params.substr(p, semi - p)) : 0);
      p = semi + 1;
    }
    for (std::size_t k = 0; k < codes.size(); ++k) {
      int c = codes[k];
      if (c == 0) fg = bg = "default";
      else if (c == 39) fg = "default";
      else if (c == 49) bg = "default";
      else if ((c >= 30 && c <= 37) || (c >= 90 && c <= 97)) fg = std::to_string(c);
      else if ((c >= 40 && c <= 47) || (c >= 100 && c <= 107)) bg = std::to_string(c);
      else if ((c == 38 || c == 48) && k + 2 < codes.size()) {
        (c == 38 ? fg : bg) = "x" + std::to_string(codes[k + 2]);
        k += 2;
      }
    }
  }
  return fg + "/" + bg;
}

// Every way out of a run leaves the terminal in its own colours, and lines
// on standard error, on the same terminal, come in them too.
TEST(Terminal, EveryWayOutLeavesTheTerminalsOwnColours) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempTree tree;
  for (int i = 0; i < 20; ++i) tree.write("d/b" + std::to_string(i) + ".zip", "PK but no archive");
  tree.write("slow", "#!/bin/sh\nsleep 30\n");
  chmod((tree.path() + "/slow").c_str(), 0755);
  const std::string zelvo = "cd " + tree.path() + " && ZELVO_DRIVES=C=" + tree.path() + " " +
                            testing_support::bin_dir() + "/zelvo";
  const std::string err = " 2>" + tree.path() + "/err.txt";
  struct Case {
    const char* name;
    std::string command;
    bool coloured;  // the screen shows colours before the end
  };
  const Case cases[] = {
      {"nothing to do (status 3)", zelvo + " '(C:\\D)'", true},
      {"invalid command line (status 1)", zelvo + " /Q '(C:\\D)'", true},
      {"set-up unusable (status 5)", zelvo + " /F:NOPE.TXT '(C:\\D)'", false},
      {"archivers failed (status 4)", zelvo + " /M /D '(C:\\D)'" + err, true},
      {"a reader that goes away", zelvo + " /M /D '(C:\\D)'" + err + " | head -c 3", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tmux tmux(tree, "case" + std::to_string(++round));
    ASSERT_TRUE(tmux.run("clear; " + c.command + "; printf '\\nAFTER\\n'"));
    const std::string coloured = tmux.screen(true);
    EXPECT_EQ(coloured.find("\033[9") != std::string::npos, c.coloured) << coloured;
    EXPECT_EQ(colours_at(coloured, "AFTER"), "default/default") << coloured;
  }

  // Ctrl-C while the archiver runs. The shell's trap is not inherited, so
  // zelvo and the archiver get the signal as from a plain shell.
  Tmux tmux(tree, "ctrl-c");
  ASSERT_TRUE(tmux.start("clear; trap true INT; " + zelvo.substr(0, zelvo.rfind(' ')) + " COMSPEC=" + tree.path() +
                         "/slow " + testing_support::bin_dir() + "/zelvo /M /D '(C:\\D)'" + err +
                         "; echo status \\$?; printf 'AFTER\\n'"));
  ASSERT_TRUE(tmux.wait_for_text("Commenting file"));
  tmux.keys("C-c");
  ASSERT_TRUE(tmux.wait_for_end());
  const std::string coloured = tmux.screen(true);
  EXPECT_NE(coloured.find("status 130"), std::string::npos) << coloured;
  EXPECT_EQ(colours_at(coloured, "AFTER"), "default/default") << coloured;
}

// A pager that reads zelvo's copy shares the terminal with zelvo's screen.
// A pager that switches to the terminal's alternate screen saves the
// colours in force as it starts and gives them back as it quits; started at
// any moment of the run, it must find the terminal's own, so every write of
// zelvo's to the terminal ends in them.
TEST(Terminal, APagerStartedAtAnyMomentLeavesTheTerminalsOwnColours) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (access("/usr/bin/less", X_OK) != 0) GTEST_SKIP() << "less is not installed";
  TempTree tree;
  for (int i = 0; i < 8; ++i) tree.write("d/a" + std::to_string(i) + ".zip", "PK but no archive");
  tree.write("slow", "#!/bin/sh\nsleep 0.1\nexec " + testing_support::bin_dir() + "/command \"$@\"\n");
  chmod((tree.path() + "/slow").c_str(), 0755);
  int round = 0;
  for (const char* pager_after : {"0", "0.15", "0.35", "0.55", "0.75"}) {
    SCOPED_TRACE(pager_after);
    Tmux tmux(tree, "pager" + std::to_string(++round));
    ASSERT_TRUE(tmux.start("clear; cd " + tree.path() + " && ZELVO_DRIVES=C=" + tree.path() + " COMSPEC=" +
                           tree.path() + "/slow " + testing_support::bin_dir() +
                           "/zelvo /M /D '(C:\\D)' 2>/dev/null | (sleep " + pager_after +
                           "; less); printf 'AFTER\\n'"));
    // Quit once the run is over and the pager shows its end.
    ASSERT_TRUE(tmux.wait_for_text("(END)"));
    usleep(300000);
    tmux.keys("q");
    ASSERT_TRUE(tmux.wait_for_end());
    const std::string coloured = tmux.screen(true);
    EXPECT_EQ(colours_at(coloured, "AFTER"), "default/default") << coloured;
  }
}

TEST(Terminal, LinesOnStandardErrorComeInTheTerminalsOwnColours) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempTree tree;
  tree.write("d/b.zip", "PK but no archive");
  Tmux tmux(tree);
  ASSERT_TRUE(tmux.run("clear; cd " + tree.path() + " && ZELVO_DRIVES=C=" + tree.path() + " " +
                       testing_support::bin_dir() + "/zelvo /M /D '(C:\\D)' '(C:\\E)'"));
  const std::string coloured = tmux.screen(true);
  // The progress line ends in dark grey; then the archiver's line and
  // zelvo's own, in the terminal's colours.
  EXPECT_EQ(colours_at(coloured, "ZIP"), "36/default") << coloured;
  for (const char* line : {"zelvo: only the first list", "pkzip: c:\\d\\b.zip: not a ZIP archive",
                           "zelvo: c:\\d\\b.zip: the archiver command failed", "zelvo: 0 archives commented"})
    EXPECT_EQ(colours_at(coloured, line), "default/default") << line << "\n" << coloured;
}

TEST(Terminal, HelpScreenWithRedirectionNoticeAndColours) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempTree tree;
  Tmux tmux(tree);
  const std::string zelvo = testing_support::bin_dir() + "/zelvo";
  ASSERT_TRUE(tmux.run("clear; ZELVO_DRIVES=C=" + tree.path() + " " + zelvo + " /? > " + tree.path() + "/out.txt"));

  const std::string plain = tmux.screen(false);
  EXPECT_EQ(plain.rfind("Output is being redirected.\n\n\nZelavinco v1.0\n\nPurpose:", 0), 0u) << plain;
  EXPECT_NE(plain.find("          /R = comment Readonly/hidden/system files\n"), std::string::npos);

  const std::string coloured = tmux.screen(true);
  // Light blue notice; the banner in bright and dark cyan, the version in blue.
  EXPECT_NE(coloured.find("\033[94mOutput is being redirected."), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\033[96mZel\033[36ma\033[96mv\033[36minc\033[96mo \033[34mv\033[94m1\033[34m.\033[94m0"),
            std::string::npos)
      << coloured;

  // The file holds the copy without the notice.
  EXPECT_EQ(tree.read("out.txt"), testing_support::kHelpCopy);
}

TEST(Terminal, NoColorGivesPlainText) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempTree tree;
  Tmux tmux(tree);
  const std::string zelvo = testing_support::bin_dir() + "/zelvo";
  ASSERT_TRUE(tmux.run("clear; NO_COLOR=1 " + zelvo + " '(X)'"));
  const std::string coloured = tmux.screen(true);
  EXPECT_EQ(coloured.rfind("Nothing to do!  Need to use /D or /F:[filename.ext].\n", 0), 0u) << coloured;
}

}  // namespace
