// The real binary: exit statuses and the bytes of its redirected output.
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "help_text.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::kHelpCopy;
using testing_support::kInvalidCopy;
using testing_support::kNoListCopy;
using testing_support::kNothingCopy;
using testing_support::run_program_binary;
using testing_support::Stdout;
using testing_support::TempTree;

TEST(StartUp, StatusesAndRedirectedOutput) {
  TempTree tree;
  tree.write("CMT.TXT", "a comment");
  const std::string drives = "ZELVO_DRIVES=C=" + tree.path();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string copy;
  };
  // The rows fix the order of the checks: an invalid switch beats /? (/? with /X gives 1), /?
  // beats what follows, a missing list gives 2, and a list with neither /D nor /F gives 3. A long
  // option in company is not recognised, so --help /D lacks a list and ends in 2, while --version
  // (C:\) has one and ends in 3.
  const Case cases[] = {
      {{}, 2, kNoListCopy},
      {{"/?"}, 0, kHelpCopy},
      {{"/?", "/D", "/S", "(C:\\)"}, 0, kHelpCopy},
      {{"(C:\\)"}, 3, kNothingCopy},
      {{"/D", "(C:\\)"}, 0, ""},
      {{"/D", "/F:CMT.TXT", "(C:\\)"}, 0, ""},
      {{"/?", "/X", "(C:\\)"}, 1, kInvalidCopy},
      {{"/D", "(C:\\" + std::string(260, 'A') + ")"}, 1, kInvalidCopy},
      // The long options only as the whole command line.
      {{"--help"}, 0, kHelpCopy},
      {{"--version"}, 0, "zelvo " ZELVO_VERSION "\r\n"},
      {{"--help", "/D"}, 2, kNoListCopy},
      {{"--version", "(C:\\)"}, 3, kNothingCopy},
      {{"--VERSION"}, 2, kNoListCopy},
  };
  for (const Case& c : cases) {
    // Both kinds of redirection must give the same bytes.
    for (Stdout kind : {Stdout::kFile, Stdout::kPipe}) {
      auto run = run_program_binary("zelvo", c.args, kind, tree.path(), {drives});
      std::string shown;
      for (const std::string& arg : c.args) shown += arg + " ";
      EXPECT_EQ(run.status, c.status) << shown;
      EXPECT_EQ(run.stdout_bytes, c.copy) << shown;
      EXPECT_EQ(run.stderr_bytes, "");
    }
  }
}

TEST(StartUp, OutputOnTheNullDeviceGetsNoCopyAndTheSameStatus) {
  TempTree tree;
  auto run = run_program_binary("zelvo", {"/Q"}, Stdout::kDevNull, tree.path(), {"ZELVO_DRIVES=C=" + tree.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stderr_bytes, "");
}

TEST(StartUp, BytesAboveAsciiAndColourCodesInArgumentsDoNotCrash) {
  TempTree tree;
  // A hex escape swallows every hex digit that follows: \x03R ends before the R, but a letter from
  // A to F there would change the byte.
  auto run = run_program_binary("zelvo", {"\xff\xfe/\x03", "(\x03R\x80)"}, Stdout::kFile, tree.path(),
                                {"ZELVO_DRIVES=C=" + tree.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stdout_bytes, kInvalidCopy);
}

// The test binary run by hand, from another directory and without
// ZELVO_BIN_DIR, finds the programs beside itself.
TEST(StartUp, TestBinaryRunsByHand) {
  TempTree tree;
  // readlink() adds no terminator; the zeroed buffer and the byte held back from its size supply
  // one.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // These must not include this test itself, or each child would start another without end.
  const char* chosen[] = {"StartUp.StatusesAndRedirectedOutput", "Job.CommentsSetFromAFileAndRemovedWithDelete"};
  int status = -1;
  std::string out = testing_support::shell("cd " + testing_support::quoted(tree.path()) + " && env -u ZELVO_BIN_DIR " +
                                               testing_support::quoted(self) + " --gtest_filter=" + chosen[0] + ":" +
                                               chosen[1],
                                           &status, true);
  EXPECT_EQ(status, 0) << out;
  // Status 0 alone is not enough, since a test that skips itself also ends in 0; the OK line shows
  // that each one ran and passed.
  for (const char* name : chosen) EXPECT_NE(out.find(std::string("[       OK ] ") + name), std::string::npos) << out;
}

}  // namespace
