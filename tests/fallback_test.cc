// The layer where the kernel has no openat2 (made to answer ENOSYS under
// strace): directories and files are still opened one part at a time
// without following a link, by zelvo and by the archivers.
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "job_fixture.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;

class WithoutOpenat2 : public testing_support::JobFixture {};

TEST_F(WithoutOpenat2, LinksBelowTheListedDirectoryAreStillNotFollowed) {
  if (shell("command -v strace >/dev/null; echo $?") != "0\n") GTEST_SKIP() << "needs strace";
  make_zip("up/a.zip");
  make_arj("up/sub/b.arj");
  make_zip("outside/c.zip");
  make_zip("outside/dir/d.zip");
  ASSERT_EQ(symlink("../outside/c.zip", at("up/link.zip").c_str()), 0);
  ASSERT_EQ(symlink("../outside/dir", at("up/linkdir").c_str()), 0);
  tree_.write("cmt.txt", "fallback comment");
  const std::string outside_before = shell("cd " + quoted(at("outside")) + " && ls -lR --time-style=full-iso . && cat c.zip dir/d.zip | md5sum");
  int status = -1;
  const std::string bin = testing_support::bin_dir();
  shell("cd " + quoted(tree_.path()) + " && env -u COMSPEC ZELVO_DRIVES=C=" + quoted(tree_.path()) +
            " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e inject=openat2:error=ENOSYS " +
            quoted(bin + "/zelvo") + " '/F:C:\\CMT.TXT' /S /R /P '(C:\\UP)' >/dev/null",
        &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zip_comment("up/a.zip"), "fallback comment");
  EXPECT_NE(arj_comment("up/sub/b.arj").find("fallback comment"), std::string::npos);
  EXPECT_EQ(shell("cd " + quoted(at("outside")) + " && ls -lR --time-style=full-iso . && cat c.zip dir/d.zip | md5sum"),
            outside_before);
  EXPECT_EQ(zip_comment("outside/c.zip"), "old zip comment");
}

}  // namespace
