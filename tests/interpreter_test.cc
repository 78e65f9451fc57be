// The command interpreter as zelvo starts it: "command /c TEXT".
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"

namespace {

using testing_support::run_program_binary;
using testing_support::Stdout;
using testing_support::TempTree;

// Runs the built "command" program as a child process on a temporary host tree and compares its
// exit status, output streams and the files left behind. Each test gets a fresh tree from SetUp
// and passes a table of command lines through run or run_in_drive, so rows in one table share
// files and their order can matter. The helper show exits 7, which tells a program's own status
// apart from the 1 expected for a refused redirection. Redirection moves the drive down to a
// subdirectory, so that links can lead out of it.
class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program on the host PATH that shows its arguments and exits 7, and
    // one in the current directory, which must never be run.
    tree_.write("bin/show", "#!/bin/sh\nprintf '[%s]' \"$@\"\nexit 7\n");
    tree_.write("local", "#!/bin/sh\ntouch ran-local\n");
    tree_.write("in.txt", "input text\n");
    chmod((tree_.path() + "/bin/show").c_str(), 0755);
    // Executable on purpose: without the bit, the host itself could refuse to start it, and the
    // test would not prove that the current directory is left out of the search.
    chmod((tree_.path() + "/local").c_str(), 0755);
  }
  testing_support::ProgramRun run(const std::vector<std::string>& args) const {
    // The tree is both the current directory and the root of C:, so "in.txt" and "c:\in.txt" name
    // the same file. Its bin comes first on the PATH, and the host directories after it supply cat
    // and touch.
    return run_program_binary("command", args, Stdout::kPipe, tree_.path(),
                              {"ZELVO_DRIVES=C=" + tree_.path(), "PATH=" + tree_.path() + "/bin:/usr/bin:/bin"});
  }
  // access follows links, so a link whose target is missing counts as absent.
  bool exists(const std::string& relative) const { return access((tree_.path() + "/" + relative).c_str(), F_OK) == 0; }
  TempTree tree_;
};

// The redirection may stand before, after or between the arguments and is taken out of them: "show
// a> out3.txt b" leaves a and b, so out3.txt holds "[a][b]". Device names count in either case,
// with a colon, or with a drive and an extension, as in "c:\nul.txt".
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
      {"show a >c:\\old.txt", 7, "", "old.txt", "[a]"},
      {"show b >>c:\\old.txt", 7, "", "old.txt", "[a][b]"},
      {"show n >>c:\\new.txt", 7, "", "new.txt", "[n]"},
  };
  // Longer than the "[a]" that replaces it, so a missing truncation would leave a tail. The ">>"
  // row on old.txt then builds on that result, and the two rows must keep their order.
  tree_.write("old.txt", "a longer text that > truncates\n");
  for (const Case& c : cases) {
    // The whole text goes over as one argument, so splitting it into words and redirections is
    // left to the interpreter.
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
  // The first "[a]" comes from the ">c:\out.txt" row of the table above.
  EXPECT_EQ(tree_.read("out.txt"), "[a][more]");
}

// Most rows begin with a touch that would leave a file behind if the part before the bad piece
// were run first. The whole line therefore has to be checked, and its redirections opened, before
// a program starts.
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
    // back() on an empty vector is undefined, and the last row has no arguments.
    std::string shown = c.args.empty() ? "" : c.args.back();
    EXPECT_NE(r.status, 0) << shown;
    EXPECT_NE(r.stderr_bytes, "") << shown;
    EXPECT_EQ(r.stdout_bytes, "") << shown;
    EXPECT_FALSE(exists("made")) << shown;
  }
  // A run would leave a host file of that very name in the directory.
  EXPECT_FALSE(exists("c:\\made"));
  EXPECT_FALSE(exists("ran-local"));
}

// The name is reported as typed, while the lookup ignores case: SUB finds the directory sub and is
// still printed as SUB. The whole of standard error is compared, so a second message would fail
// too.
TEST_F(Interpreter, ARedirectionThatCannotBeOpenedIsNamedWithItsSign) {
  tree_.write("sub/x", "");
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"cat <MISSING.TXT", "cannot open MISSING.TXT for \"<\": No such file or directory"},
      {"show >c:\\nodir\\out.txt", "cannot open c:\\nodir\\out.txt for \">\": No such file or directory"},
      {"show >>c:\\nodir\\out.txt", "cannot open c:\\nodir\\out.txt for \">>\": No such file or directory"},
      {"show >prn", "cannot open prn for \">\": the device is not available"},
      {"cat <AUX:", "cannot open AUX: for \"<\": the device is not available"},
      {"cat <sub", "cannot open sub for \"<\": it is a directory"},
      {"show >>SUB", "cannot open SUB for \">>\": it is a directory"},
  };
  for (const Case& c : cases) {
    auto r = run({"/c", c.text});
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.stderr_bytes, std::string("command: ") + c.message + "\r\n") << c.text;
    EXPECT_EQ(r.stdout_bytes, "") << c.text;
  }
}

// The drive is tree/c; tree/outside is beyond it.
class Redirection : public Interpreter {
 protected:
  void SetUp() override {
    // Needed first, because it makes the bin/show that run_in_drive finds through the PATH.
    Interpreter::SetUp();
    // Also creates the directory c, which the mkdir, symlink and mkfifo calls below need.
    tree_.write("c/in.txt", "inside\n");
    tree_.write("outside/target.txt", "outside bytes\n");
    tree_.write("outside/in.txt", "read through a link\n");
    mkdir((tree_.path() + "/c/dir.txt").c_str(), 0755);
    ASSERT_EQ(symlink((tree_.path() + "/outside/target.txt").c_str(), (tree_.path() + "/c/link.txt").c_str()), 0);
    // The target is never created here, so its later presence would mean that output went through
    // the link.
    ASSERT_EQ(symlink((tree_.path() + "/outside/made.txt").c_str(), (tree_.path() + "/c/dangling.txt").c_str()), 0);
    ASSERT_EQ(symlink((tree_.path() + "/outside").c_str(), (tree_.path() + "/c/linkdir").c_str()), 0);
    // A relative target is resolved from the link's own directory, tree/c, and so leads to
    // tree/outside.
    ASSERT_EQ(symlink("../outside/in.txt", (tree_.path() + "/c/inlink.txt").c_str()), 0);
    ASSERT_EQ(mkfifo((tree_.path() + "/c/fifo.txt").c_str(), 0644), 0);
    // A device node like /dev/null, where the tests may make one.
    device_ = geteuid() == 0 && mknod((tree_.path() + "/c/dev.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  }
  // Runs the interpreter in tree/c with C: there; killed if it hangs.
  testing_support::ProgramRun run_in_drive(const std::string& text) const {
    testing_support::Inherited guard;
    // Opening a named pipe blocks until its other end is opened, so a plain open of fifo.txt would
    // otherwise stall the whole test run.
    guard.alarm_seconds = 30;
    return run_program_binary("command", {"/c", text}, Stdout::kPipe, tree_.path() + "/c",
                              {"ZELVO_DRIVES=C=" + tree_.path() + "/c", "PATH=" + tree_.path() + "/bin:/usr/bin:/bin"},
                              guard);
  }
  bool device_ = false;
};

TEST_F(Redirection, OutputIsRefusedForAnythingButARegularFileThatTheNameShows) {
  struct Case {
    const char* name;
    const char* reason;
    bool needs_device;
  } cases[] = {
      {"c:\\link.txt", "it is a symbolic link", false},
      {"dangling.txt", "it is a symbolic link", false},
      {"c:\\linkdir", "it is a symbolic link", false},
      {"fifo.txt", "it is a named pipe", false},
      {"c:\\dir.txt", "it is a directory", false},
      {"dev.txt", "it is a device", true},
  };
  for (const Case& c : cases) {
    if (c.needs_device && !device_) continue;
    // Both signs are tried, since appending through a link would change the target just as
    // truncating would.
    for (const char* sign : {">", ">>"}) {
      const std::string text = std::string("show x ") + sign + c.name;
      auto r = run_in_drive(text);
      EXPECT_EQ(r.status, 1) << text;
      EXPECT_EQ(r.stderr_bytes,
                std::string("command: cannot open ") + c.name + " for \"" + sign + "\": " + c.reason + "\r\n")
          << text;
      EXPECT_EQ(r.stdout_bytes, "") << text;
    }
  }
  EXPECT_EQ(tree_.read("outside/target.txt"), "outside bytes\n");
  EXPECT_FALSE(exists("outside/made.txt"));
  struct stat st;
  // lstat looks at the name itself without opening it, so this shows that the pipe was not
  // replaced by a regular file.
  ASSERT_EQ(lstat((tree_.path() + "/c/fifo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Unlike output, input follows links and judges what they lead to. That is why dangling.txt gives
// "No such file or directory" here, not "it is a symbolic link".
TEST_F(Redirection, InputIsReadAsTypedButOnlyFromARegularFile) {
  struct Case {
    const char* text;
    int status;
    const char* out;
    const char* message;  // after "command: ", null when none
    bool needs_device;
  } cases[] = {
      {"cat <in.txt", 0, "inside\n", nullptr, false},
      // Links that the typed name goes through, or ends in, are followed.
      {"cat <c:\\linkdir\\in.txt", 0, "read through a link\n", nullptr, false},
      {"cat <INLINK.TXT", 0, "read through a link\n", nullptr, false},
      {"cat <dangling.txt", 1, "", "cannot open dangling.txt for \"<\": No such file or directory", false},
      {"cat <fifo.txt", 1, "", "cannot open fifo.txt for \"<\": it is a named pipe", false},
      {"cat <c:\\dir.txt", 1, "", "cannot open c:\\dir.txt for \"<\": it is a directory", false},
      {"cat <dev.txt", 1, "", "cannot open dev.txt for \"<\": it is a device", true},
  };
  for (const Case& c : cases) {
    if (c.needs_device && !device_) continue;
    auto r = run_in_drive(c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.stdout_bytes, c.out) << c.text;
    // A null message demands an empty standard error, so a complaint from cat itself would also
    // fail the row.
    EXPECT_EQ(r.stderr_bytes, c.message == nullptr ? "" : std::string("command: ") + c.message + "\r\n") << c.text;
  }
}

TEST_F(Interpreter, TheBundledArchiversComeBeforeThePath) {
  // Debian's arj may be on the PATH; the bundled one answers.
  auto r = run({"/c", "arj"});
  EXPECT_NE(r.status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the usage text free to change.
  EXPECT_EQ(r.stderr_bytes.rfind("arj: usage", 0), 0u) << r.stderr_bytes;
  r = run({"/c", "pkzip"});
  EXPECT_EQ(r.stderr_bytes.rfind("pkzip: usage", 0), 0u) << r.stderr_bytes;
}

}  // namespace
