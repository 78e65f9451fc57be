// The command interpreter as zelvo starts it: "command /c TEXT".
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"

namespace {

using testing_support::run_program_binary;
using testing_support::Stdout;
using testing_support::TempTree;

class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program on the host PATH that shows its arguments and exits 7, and
    // one in the current directory, which must never be run.
    tree_.write("bin/show", "#!/bin/sh\nprintf '[%s]' \"$@\"\nexit 7\n");
    tree_.write("local", "#!/bin/sh\ntouch ran-local\n");
    tree_.write("in.txt", "input text\n");
    chmod((tree_.path() + "/bin/show").c_str(), 0755);
    chmod((tree_.path() + "/local").c_str(), 0755);
  }
  testing_support::ProgramRun run(const std::vector<std::string>& args) const {
    return run_program_binary("command", args, Stdout::kPipe, tree_.path(),
                              {"ZELVO_DRIVES=C=" + tree_.path(), "PATH=" + tree_.path() + "/bin:/usr/bin:/bin"});
  }
  bool exists(const std::string& relative) const { return access((tree_.path() + "/" + relative).c_str(), F_OK) == 0; }
  TempTree tree_;
};

TEST_F(Interpreter, RunsOneProgramWithItsRedirections) {
  struct Case {
    const char* text;
    int status;
    const char* out;   // standard output
    const char* file;  // a file the case writes, and what it holds
    const char* file_bytes;
  } cases[] = {
      {"show a  b", 7, "[a][b]", nullptr, nullptr},
      {"SHOW x", 7, "[x]", nullptr, nullptr},
      {"show a >c:\\out.txt", 7, "", "out.txt", "[a]"},
      {">out2.txt show a", 7, "", "out2.txt", "[a]"},
      {"show a> out3.txt b", 7, "", "out3.txt", "[a][b]"},
      {"show x >nul", 7, "", nullptr, nullptr},
      {"show x >NUL:", 7, "", nullptr, nullptr},
      {"show x >c:\\nul.txt", 7, "", nullptr, nullptr},
      {"show x >con", 7, "[x]", nullptr, nullptr},
      {"cat <c:\\in.txt", 0, "input text\n", nullptr, nullptr},
      {"cat < in.txt >copy.txt", 0, "", "copy.txt", "input text\n"},
      {"cat <nul", 0, "", nullptr, nullptr},
      {"c:\\bin\\show path", 7, "[path]", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto r = run({"/c", c.text});
    EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.stderr_bytes;
    EXPECT_EQ(r.stdout_bytes, c.out) << c.text;
    if (c.file != nullptr) {
      EXPECT_EQ(tree_.read(c.file), c.file_bytes) << c.text;
    }
  }
  EXPECT_FALSE(exists("nul.txt"));
  // ">>" appends.
  run({"/c", "show more >>c:\\out.txt"});
  EXPECT_EQ(tree_.read("out.txt"), "[a][more]");
}

TEST_F(Interpreter, RefusesWhatItDoesNotUnderstandAndRunsNothing) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"/c", "touch c:\\made | cat"}},
      {{"/c", "touch c:\\made & show"}},
      {{"/c", "touch c:\\made <c:\\missing.txt"}},
      {{"/c", "touch c:\\made >c:\\nodir\\out.txt"}},
      {{"/c", "touch c:\\made >"}},
      {{"/c", "touch c:\\made >prn"}},
      {{"/c", ""}},
      {{"/c", "local"}},
      {{"/c", "nosuchprogram c:\\made"}},
      {{"touch", "c:\\made"}},
      {{}},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    std::string shown = c.args.empty() ? "" : c.args.back();
    EXPECT_NE(r.status, 0) << shown;
    EXPECT_NE(r.stderr_bytes, "") << shown;
    EXPECT_EQ(r.stdout_bytes, "") << shown;
    EXPECT_FALSE(exists("made")) << shown;
  }
  EXPECT_FALSE(exists("ran-local"));
}

TEST_F(Interpreter, TheBundledArchiversComeBeforeThePath) {
  // Debian's arj may be on the PATH; the bundled one answers.
  auto r = run({"/c", "arj"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.stderr_bytes.rfind("arj: usage", 0), 0u) << r.stderr_bytes;
  r = run({"/c", "pkzip"});
  EXPECT_EQ(r.stderr_bytes.rfind("pkzip: usage", 0), 0u) << r.stderr_bytes;
}

}  // namespace
