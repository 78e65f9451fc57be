// The real binary inside a real terminal (tmux): what the screen shows and
// in which colours.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "help_text.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::shell;
using testing_support::TempTree;

class Tmux {
 public:
  explicit Tmux(const TempTree& tree) : socket_(tree.path() + "/tmux.sock") {}
  ~Tmux() { shell(tmux() + " kill-server 2>/dev/null"); }

  std::string tmux() const { return "tmux -S '" + socket_ + "' -f /dev/null"; }

  // Runs a shell command in a new 100x40 window and waits until it ends.
  bool run(const std::string& command) const {
    std::string script = command + "; " + tmux() + " wait-for -S done; sleep 60";
    std::string start = "env -u NO_COLOR -u TMUX TERM=xterm-256color " + tmux() +
                        " new-session -d -x 100 -y 40 -s zelvo \"" + script + "\" && timeout 20 " +
                        tmux() + " wait-for done && echo ok";
    return shell(start) == "ok\n";
  }

  std::string screen(bool with_escapes) const {
    return shell(tmux() + " capture-pane -p " + (with_escapes ? "-e " : "") + "-t zelvo");
  }

 private:
  std::string socket_;
};

TEST(Terminal, HelpScreenWithRedirectionNoticeAndColours) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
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
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempTree tree;
  Tmux tmux(tree);
  const std::string zelvo = testing_support::bin_dir() + "/zelvo";
  ASSERT_TRUE(tmux.run("clear; NO_COLOR=1 " + zelvo + " '(X)'"));
  const std::string coloured = tmux.screen(true);
  EXPECT_EQ(coloured.rfind("Nothing to do!  Need to use /D or /F:[filename.ext].\n", 0), 0u) << coloured;
}

}  // namespace
