// The real binary: exit statuses and the bytes of its redirected output.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "help_text.h"
#include "program_runner.h"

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
  const std::string drives = "ZELVO_DRIVES=C=" + tree.path();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string copy;
  };
  const Case cases[] = {
      {{}, 2, kNoListCopy},
      {{"/?"}, 0, kHelpCopy},
      {{"/?", "/D", "/S", "(C:\\)"}, 0, kHelpCopy},
      {{"(C:\\)"}, 3, kNothingCopy},
      {{"/D", "(C:\\)"}, 0, ""},
      {{"/D", "/F:CMT.TXT", "(C:\\)"}, 0, ""},
      {{"/?", "/X", "(C:\\)"}, 1, kInvalidCopy},
      {{"/D", "(C:\\" + std::string(260, 'A') + ")"}, 1, kInvalidCopy},
  };
  for (const Case& c : cases) {
    for (Stdout kind : {Stdout::kFile, Stdout::kPipe}) {
      auto run = run_program_binary("zelvo", c.args, kind, tree.path(), {drives});
      EXPECT_EQ(run.status, c.status) << c.args.size();
      EXPECT_EQ(run.stdout_bytes, c.copy) << c.args.size();
      EXPECT_EQ(run.stderr_bytes, "");
    }
  }
}

TEST(StartUp, OutputOnTheNullDeviceGetsNoCopyAndTheSameStatus) {
  auto run = run_program_binary("zelvo", {"/Q"}, Stdout::kDevNull);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stderr_bytes, "");
}

TEST(StartUp, BytesAboveAsciiAndColourCodesInArgumentsDoNotCrash) {
  auto run = run_program_binary("zelvo", {"\xff\xfe/\x03", "(\x03R\x80)"}, Stdout::kFile);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stdout_bytes, kInvalidCopy);
}

}  // namespace
