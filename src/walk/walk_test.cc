/*
 * Tests the directory walk against real files in a temporary tree that plays the DOS drives. The
 * fixture parses a command line, walks the resulting list with a runner that records commands, and
 * reads the archive paths back out of them. The tests thus see which files were handed on and in
 * what order, while messages are read from the captured console.
 */
#include "walk/walk.h"

#include <string>
#include <sys/xattr.h>
#include <vector>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "program_runner.h"
#include "recording_runner.h"
#include "run/parser.h"
#include "test_console.h"

namespace {

using testing_support::CapturedConsole;
using testing_support::RecordingRunner;
using testing_support::TempTree;

// Tree, console and error stream last for one whole test, so files stay between walks and messages
// add up.
class Walk : public ::testing::Test {
 protected:
  // Parses the arguments, walks, and returns the archive paths handed to
  // the archiver, in order.
  std::vector<std::string> walk(std::vector<const char*> args, const std::string& cwd = "") {
    // D: is the folder dd inside C:, so the same files can be reached through two drives. A cwd
    // such as "/d" moves the current directory below the root of C:.
    dos::HostServices dos({{'C', tree_.path()}, {'D', tree_.path() + "/dd"}}, tree_.path() + cwd);
    run::Program program{run::RunOptions{}, out_.console};
    run::clear_options(program.options);
    args.insert(args.begin(), "zelvo");
    // The line must be accepted, as the walk needs a filled directory list.
    EXPECT_FALSE(run::parse_command_line(program, static_cast<int>(args.size()), args.data()).has_value());
    RecordingRunner runner;
    run::Failures failures(errors_);
    run::Job job{program, dos, runner, failures};
    status_ = walk::process_dir_list(job);
    std::vector<std::string> archives;
    for (const std::string& command : runner.commands) {
      // "pkzip -z PATH <nul >nul" or "arj c PATH -znul >nul"
      std::size_t start = command.starts_with("pkzip") ? 9 : 6;
      // The path starts after "pkzip -z ", 9 characters, or "arj c ", 6 characters, and ends at
      // the next space.
      archives.push_back(command.substr(start, command.find(' ', start) - start));
    }
    return archives;
  }

  void archive(const std::string& relative) { tree_.write(relative, "PK\5\6"); }
  // The value holds DOS attribute bits: 0x12 is directory 0x10 plus hidden 0x02, and 0x14 is
  // directory plus system 0x04.
  void hide(const std::string& relative, const char* value = "0x12") {
    setxattr((tree_.path() + "/" + relative).c_str(), "user.DOSATTRIB", value, strlen(value), 0);
  }
  std::string copy() const { return out_.stdout_copy.contents(); }

  TempTree tree_;
  CapturedConsole out_;
  dos::TextStream errors_{-1};
  // No walk returns -1, so a status that was never set is noticed.
  int status_ = -1;
};

using Paths = std::vector<std::string>;

TEST_F(Walk, SubdirectoriesFirstDepthFirstThenTheFiles) {
  archive("d/a/a1/f3.zip");
  archive("d/a/f2.zip");
  archive("d/b.zip");
  archive("d/c/f4.zip");
  // a1 comes before the files of a, and b.zip comes last although its name sorts before c, because
  // a directory's own files wait for all its subdirectories.
  EXPECT_EQ(walk({"/D", "/S", "(C:\\D)"}),
            (Paths{"c:\\d\\a\\a1\\f3.zip", "c:\\d\\a\\f2.zip", "c:\\d\\c\\f4.zip", "c:\\d\\b.zip"}));
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(walk({"/D", "(C:\\D)"}), (Paths{"c:\\d\\b.zip"}));
}

TEST_F(Walk, HiddenAndSystemDirectoriesAreNotEntered) {
  archive("d/h/in_hidden.zip");
  archive("d/s/in_system.zip");
  archive("d/v/visible.zip");
  hide("d/h");
  hide("d/s", "0x14");
  // The hidden directory is met in two ways. As a subdirectory it is passed over without a word;
  // named in the list it fails is_directory and is reported.
  EXPECT_EQ(walk({"/D", "/S", "(C:\\D C:\\D\\H)"}), (Paths{"c:\\d\\v\\visible.zip"}));
  EXPECT_EQ(copy(), "Not processing c:\\d\\h, isn't a directory.\r\n");
}

// The walk skips every found name that begins with a dot, the same rule that keeps it from
// following "." and ".." round in circles.
TEST_F(Walk, DotNamesAreNeverHandedOnNorEntered) {
  archive("d/.hidden.zip");
  archive("d/.git/inside.zip");
  archive("d/seen.zip");
  EXPECT_EQ(walk({"/D", "/S", "(C:\\D)"}), (Paths{"c:\\d\\seen.zip"}));
}

TEST_F(Walk, HowEntriesResolve) {
  archive("d/x.zip");
  archive("top.zip");
  archive("dd/y.zip");
  struct Case {
    std::vector<const char*> args;
    std::string cwd;
    Paths archives;
  };
  // "( )" holds a single space and so queues one empty entry. The last row shows that a directory
  // listed twice is walked twice.
  const Case cases[] = {
      {{"/D", "(C:\\D\\)"}, "", {"c:\\d\\x.zip"}},          // trailing backslash
      {{"/D", "(d)"}, "", {"c:\\d\\x.zip"}},                // relative
      {{"/D", "(", ")"}, "/d", {"c:\\d\\x.zip"}},           // empty entry: the current directory
      {{"/D", "(C:)"}, "/d", {"c:\\d\\x.zip"}},             // drive letter alone
      {{"/D", "(..)"}, "/d", {"c:\\top.zip"}},              // to the root
      {{"/D", "(C:\\)"}, "", {"c:\\top.zip"}},              // a root, no doubled backslash
      {{"/D", "(D:\\)"}, "", {"d:\\y.zip"}},                // a root of another drive
      {{"/D", "(C:\\D\\*.*)"}, "", {"c:\\d\\*.*\\x.zip"}},  // a wildcard stands for the directory itself
      {{"/D", "(C:\\D C:\\D)"}, "", {"c:\\d\\x.zip", "c:\\d\\x.zip"}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.args, c.cwd), c.archives) << c.args[1] << " in " << c.cwd;
  // Every entry above counts as a directory, so none may be reported.
  EXPECT_EQ(copy(), "");
}

TEST_F(Walk, EntriesThatAreNoDirectoryAreReportedAndTheRestGoesOn) {
  archive("d/x.zip");
  // Three bad entries come first, to show that each is skipped and the good one is still walked.
  // The one above the root has no full path, so its message shows the entry itself in lower case.
  EXPECT_EQ(walk({"/D", "(C:\\NOTHERE C:\\D\\X.ZIP C:\\..\\ C:\\D)"}), (Paths{"c:\\d\\x.zip"}));
  EXPECT_EQ(copy(),
            "Not processing c:\\nothere, isn't a directory.\r\n"
            "Not processing c:\\d\\x.zip, isn't a directory.\r\n"
            "Not processing c:\\..\\, its full path can't be formed.\r\n");
  // Light red, with the path in light magenta.
  EXPECT_EQ(out_.screen.attribute_at(0, 0), 12);
  // "Not processing " takes columns 0 to 14, so the path starts at 15.
  EXPECT_EQ(out_.screen.attribute_at(0, 15), 13);
}

// Without /S only the file pass runs. Its search mask leaves out directories, so sub is neither
// entered nor mentioned.
TEST_F(Walk, ADirectoryOfSubdirectoriesOnlyPrintsNothingWithoutS) {
  archive("d/sub/deep.zip");
  EXPECT_EQ(walk({"/D", "/M", "(C:\\D)"}), Paths{});
  EXPECT_EQ(copy(), "");
}

TEST_F(Walk, LongHostNamesAreHandedOnByTheirDosNames) {
  archive("d/My Long Name.zip");
  archive("d/Sub Folder/inner.zip");
  // The spaces drop out, six characters are kept and "~1" is added: "Sub Folder" becomes subfol~1.
  // The walk itself then lowers the case.
  EXPECT_EQ(walk({"/D", "/S", "(C:\\D)"}), (Paths{"c:\\d\\subfol~1\\inner.zip", "c:\\d\\mylong~1.zip"}));
}

// Sets up its own run instead of calling walk(), because the runner must be told to fail before
// the walk starts.
TEST_F(Walk, AFailedArchiverMakesTheStatusFour) {
  archive("d/x.zip");
  dos::HostServices dos({{'C', tree_.path()}}, tree_.path());
  run::Program program{run::RunOptions{}, out_.console};
  run::clear_options(program.options);
  const char* args[] = {"zelvo", "/D", "(C:\\D)"};
  ASSERT_FALSE(run::parse_command_line(program, 3, args).has_value());
  RecordingRunner runner;
  runner.result.status = 1;
  run::Failures failures(errors_);
  run::Job job{program, dos, runner, failures};
  EXPECT_EQ(walk::process_dir_list(job), 4);
  EXPECT_EQ(runner.commands.size(), 1u);
  // Holds the one failure and no closing count, since run_program is what asks for the summary.
  EXPECT_EQ(errors_.contents(), "zelvo: c:\\d\\x.zip: the archiver command failed (status 1)\r\n");
}

}  // namespace
