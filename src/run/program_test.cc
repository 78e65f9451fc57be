/*
 * Runs whole command lines through run_program and checks the exit status, the screen's text and
 * colours, and the copy made for redirected output. The run helper builds a new temporary tree as
 * drive C and a new recording runner for each call, so only the console passed in outlives it. No
 * set-up object is given, so its checks take no part.
 */
#include "run/program.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "help_text.h"
#include "program_runner.h"
#include "recording_runner.h"
#include "test_console.h"

namespace {

using testing_support::CapturedConsole;

int run(CapturedConsole& out, std::vector<const char*> args) {
  testing_support::TempTree tree;
  dos::HostServices dos({{'C', tree.path()}}, tree.path());
  testing_support::RecordingRunner runner;
  // -1 is no valid descriptor, so these tests judge only the screen and the copy, not the error
  // lines.
  dos::TextStream errors(-1);
  args.insert(args.begin(), "zelvo");
  return run::run_program(static_cast<int>(args.size()), args.data(), out.console, dos, runner, errors);
}

TEST(RunProgram, RedirectionNoticeReachesTheScreenOnly) {
  // "--help" alone does what "/?" does.
  for (const char* help : {"/?", "--help"}) {
    CapturedConsole out(true);
    EXPECT_EQ(run(out, {help}), 0);
    EXPECT_EQ(out.screen.row_text(0).substr(0, 28), "Output is being redirected. ") << help;
    EXPECT_EQ(out.screen.attribute_at(0, 0), 9);
    // Then the empty line after the notice, then the help screen's own.
    EXPECT_EQ(out.screen.row_text(3).substr(0, 14), "Zelavinco v1.0") << help;
    // Equality with the help text alone shows that the notice stayed out of the copy.
    EXPECT_EQ(out.stdout_copy.contents(), testing_support::kHelpCopy) << help;
  }
}

TEST(RunProgram, NoNoticeWhenOutputIsADevice) {
  CapturedConsole out(false);
  EXPECT_EQ(run(out, {"/?"}), 0);
  // Without the notice and its empty line the title stands two rows higher, on row 1 instead of 3.
  EXPECT_EQ(out.screen.row_text(1).substr(0, 14), "Zelavinco v1.0");
}

// Entries passed over are something not done as asked: status 4.
TEST(RunProgram, AnAcceptedCommandLineWalksEveryEntryAndEndsWithFourForEntriesPassedOver) {
  CapturedConsole out(true);
  EXPECT_EQ(run(out, {"/D", "(A", "C:\\", "B)"}), 4);
  EXPECT_EQ(out.stdout_copy.contents(),
            "Not processing c:\\a, isn't a directory.\r\nNot processing c:\\b, isn't a directory.\r\n");
}

TEST(RunProgram, FailingChecksEndWithTheirStatusesAndMessagesInColour) {
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string copy;
  };
  // The empty line also lacks /D and /F, yet ends with 2: the missing list is found first.
  const Case cases[] = {
      {{}, 2, testing_support::kNoListCopy},
      {{"(X)"}, 3, testing_support::kNothingCopy},
      {{"/Z", "(X)"}, 1, testing_support::kInvalidCopy},
  };
  for (const Case& c : cases) {
    CapturedConsole out(false);
    EXPECT_EQ(run(out, c.args), c.status);
    // The message stands on the first row, in light red.
    EXPECT_EQ(out.screen.attribute_at(0, 0), 12) << c.status;
    // Cutting both sides at the first carriage return compares one line and drops the rest of the
    // row.
    EXPECT_EQ(out.screen.row_text(0).substr(0, c.copy.find('\r')), c.copy.substr(0, c.copy.find('\r')));
  }
}

}  // namespace
