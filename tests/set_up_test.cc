// What zelvo checks before it walks anything: the drive table, the comment
// file as the archivers will look it up, and the words on standard error
// about a directory list that likely holds a mistake.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "help_text.h"
#include "job_fixture.h"
#include "lock_holder.h"
#include "program_runner.h"

namespace {

using testing_support::ProgramRun;
using testing_support::lines_of;
using testing_support::quoted;
using testing_support::shell;
using testing_support::Stdout;

// Starts each test with one ZIP and one ARJ that carry known old comments, so that a run which
// should have stopped early can be shown to have changed neither.
class SetUpCheck : public testing_support::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    make_zip("d/a.zip");
    make_arj("d/b.arj");
  }
  bool untouched() { return zip_comment("d/a.zip") == "old zip comment" && arj_comment("d/b.arj").find("old arj comment") != std::string::npos; }
  // The table is passed on exactly as given, malformed or not, and the program is a parameter so
  // that the interpreter and the archivers can be tried with the same table as zelvo.
  ProgramRun with_drives(const std::string& program, const std::vector<std::string>& args, const std::string& drives) {
    return testing_support::run_program_binary(program, args, Stdout::kFile, tree_.path(), {"ZELVO_DRIVES=" + drives});
  }
};

// The command line used here is valid and its directory holds archives, so the drive table is the
// only thing that can stop the run.
TEST_F(SetUpCheck, AnUnusableDriveTableStopsEveryProgramBeforeAnythingIsWalked) {
  const std::string t = tree_.path();
  struct Case {
    std::string drives;
    std::string part;  // what the message must say of the wrong part
  };
  // Each row breaks one rule of the table. The directories are built from the test's own tree so
  // that, apart from share-not-mounted, an absolute path fails for its form and not because it is
  // missing.
  const Case cases[] = {
      {"C=" + t + "; D=" + t + "/d", "' D=" + t + "/d' begins with a blank"},
      {"C:=" + t, "'C:=" + t + "': the drive letter takes no colon"},
      {"C=d", "'d' is not an absolute host directory"},
      {"C=" + t + ";D=" + t + "/share-not-mounted", t + "/share-not-mounted: No such file or directory"},
      {"C=" + t + ":D=" + t + "/d", "joins items with ':'"},
      {"C=" + t + ";D=" + t + "/d;C=" + t + "/d", "drive C: is given twice"},
      {"", "no drive is given"},
      {"C=", "'C=' maps the letter to nothing"},
  };
  // This advice must follow whichever part was wrong, so it is checked apart from c.part.
  const std::string form = "expected LETTER=/host/directory items separated by ';', as in "
                           "ZELVO_DRIVES='C=/;D=/srv/bbs/files'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives);
    ProgramRun run = with_drives("zelvo", {"/D", "/S", "/M", "(C:\\D)"}, c.drives);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.stdout_bytes, "") << "the screen and its copy say nothing";
    // rfind with position 0 matches only at the very start, so this is a prefix test: the message
    // must open with the program's name and the variable's.
    EXPECT_EQ(run.stderr_bytes.rfind("zelvo: ZELVO_DRIVES: ", 0), 0u) << run.stderr_bytes;
    EXPECT_NE(run.stderr_bytes.find(c.part), std::string::npos) << run.stderr_bytes;
    EXPECT_NE(run.stderr_bytes.find(form), std::string::npos) << run.stderr_bytes;
    EXPECT_TRUE(run.stderr_bytes.ends_with("; nothing was walked\r\n")) << run.stderr_bytes;
    EXPECT_EQ(std::count(run.stderr_bytes.begin(), run.stderr_bytes.end(), '\n'), 1);
    // The interpreter and the archivers read the table as strictly.
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"command", {"/c", "pkzip -z C:\\D\\A.ZIP <NUL"}},
             {"pkzip", {"-z", "C:\\D\\A.ZIP"}},
             {"arj", {"c", "C:\\D\\B.ARJ", "-zNUL"}}}) {
      // Only failure and the message's opening are required of the tools, not a particular status.
      // Each command is aimed at one of the fixture's archives, so untouched() below also catches
      // a tool that did its work in spite of the table.
      ProgramRun tool = with_drives(program, args, c.drives);
      EXPECT_NE(tool.status, 0) << program;
      EXPECT_EQ(tool.stderr_bytes.rfind(program + ": ZELVO_DRIVES: ", 0), 0u) << tool.stderr_bytes;
    }
    EXPECT_TRUE(untouched());
  }
  // The help screen and the command-line checks need no drive.
  ProgramRun help = with_drives("zelvo", {"/?"}, "C:=/");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.stderr_bytes, "");
  // The table is as bad as the second case above, yet the status is 1 for the invalid switch and
  // not 5 for the set-up: the command line is judged first.
  EXPECT_EQ(with_drives("zelvo", {"/Q", "(C:\\D)"}, "C:=/").status, 1);
}

TEST_F(SetUpCheck, ACommentFileThatCannotBeReadIsSaidOnceAndNothingIsWalked) {
  // With many archives in the directory, a complaint repeated for each one would break the exact
  // comparison of standard error below.
  for (int i = 0; i < 20; ++i) make_zip("d/many" + std::to_string(i) + ".zip");
  std::filesystem::create_directories(at("dir.txt"));
  tree_.write("d/local.txt", "a comment that is not where the run stands\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // The first four rows fail when the file is looked up, so their messages name the place
  // searched. The last two are refused for the name itself, and their messages mention no lookup.
  const Case cases[] = {
      {{"/F:NOPE.TXT", "/S", "(C:\\D)"},
       "zelvo: cannot read the comment file NOPE.TXT (looked up from C:\\, as the archivers will): No such file or "
       "directory; nothing was walked\r\n"},
      // The archivers look from the current directory, not from the list.
      {{"/F:LOCAL.TXT", "(C:\\D)"},
       "zelvo: cannot read the comment file LOCAL.TXT (looked up from C:\\, as the archivers will): No such file or "
       "directory; nothing was walked\r\n"},
      {{"/F:DIR.TXT", "(C:\\D)"},
       "zelvo: cannot read the comment file DIR.TXT (looked up from C:\\, as the archivers will): it is a directory; "
       "nothing was walked\r\n"},
      {{"/D", "/F:C:\\NOPE.TXT", "(C:\\D)"},
       "zelvo: cannot read the comment file C:\\NOPE.TXT (looked up from C:\\, as the archivers will): No such file or "
       "directory; nothing was walked\r\n"},
      {{"/F", "(C:\\D)"},
       "zelvo: /F names no comment file; nothing was walked\r\n"},
      {{"/F:D\\LOCAL TXT", "(C:\\D)"},
       "zelvo: the comment file 'D\\LOCAL TXT' cannot be handed to the archivers: the name holds a blank, so the "
       "archivers would read only its first word; nothing was walked\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProgramRun run = zelvo(c.args, {}, Stdout::kFile);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.stderr_bytes, c.said);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_TRUE(untouched());
  }
  // Found as the archivers find it, from the same place: the run goes on.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/F:D\\LOCAL.TXT", "(C:\\D)"}, {"/F:NUL", "(C:\\D)"}, {"/D", "(C:\\D)"}}) {
    SCOPED_TRACE(args[0]);
    ProgramRun run = zelvo(args, {}, Stdout::kFile);
    EXPECT_EQ(run.status, 0) << run.stderr_bytes;
    EXPECT_EQ(run.stderr_bytes, "");
    // A successful run replaces the comments, so a.zip is built again with its old one. The
    // many*.zip files are not rebuilt and keep what the last run left.
    make_zip("d/a.zip");
  }
  // The last run of the loop used /D, which empties comments. many0.zip began with the old
  // comment, so an empty one shows that the directory really was walked.
  EXPECT_EQ(zip_comment("d/many0.zip"), "");
}

TEST_F(SetUpCheck, ACommentFileThatItsUserCannotReadIsSaidOnce) {
  tree_.write("secret.txt", "only for root\r\n");
  chmod(at("secret.txt").c_str(), 0600);
  ProgramRun run;
  if (geteuid() == 0) {
    // Root reads every file: run as nobody over a tree that nobody may enter.
    if (testing_support::shell("command -v setpriv >/dev/null; echo $?") != "0\n") GTEST_SKIP() << "no setpriv";
    chmod(tree_.path().c_str(), 0755);
    int status = -1;
    // The order of the redirections matters: 2>&1 first sends standard error to the pipe, then
    // standard output alone is dropped. shell() is not asked to join standard error, because the
    // 2>&1 that it appends would come after >/dev/null and send the message there too.
    std::string err = testing_support::shell(
        "cd " + testing_support::quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + testing_support::quoted(tree_.path()) +
            " setpriv --reuid=" + std::to_string(testing_support::kNobody) +
            " --regid=" + std::to_string(testing_support::kNobody) + " --clear-groups " +
            testing_support::quoted(testing_support::bin_dir() + "/zelvo") + " /F:SECRET.TXT '(C:\\D)' 2>&1 >/dev/null",
        &status);
    run.status = status;
    run.stderr_bytes = err;
  } else {
    // Mode 0600 would still let the owner read the file, and here the owner is the user running
    // the test, so every permission is taken away.
    chmod(at("secret.txt").c_str(), 0);
    run = zelvo({"/F:SECRET.TXT", "(C:\\D)"});
  }
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.stderr_bytes,
            "zelvo: cannot read the comment file SECRET.TXT (looked up from C:\\, as the archivers will): Permission "
            "denied; nothing was walked\r\n");
  EXPECT_TRUE(untouched());
}

TEST_F(SetUpCheck, WordsOnStandardErrorAboutLikelyMistakesInTheList) {
  // The short names expected below come from dropping the blanks and keeping six characters before
  // ~1: "my files" gives MYFILES and then MYFILE~1, "my big files" gives MYBIGFILES and then
  // MYBIGF~1.
  std::filesystem::create_directories(at("d/my files"));
  make_zip("d/my files/in.zip");
  std::filesystem::create_directories(at("d/my big files"));
  struct Case {
    std::string list;
    std::vector<std::string> said;  // zelvo's lines on standard error
    std::string copy;               // the screen's copy, as the DOS program has it
  };
  // The sentence stops before the directory, and the rows add C:\, the current directory of these
  // runs.
  const std::string current = "zelvo: the directory list holds an empty entry (two blanks in a row, or a blank next "
                              "to a parenthesis): it means the current directory, ";
  // A blank always separates entries. "C:\D\MY  FILES" is therefore C:\D\MY, an empty entry and
  // FILES; the last is taken from the current directory, hence c:\files in the copy, and only the
  // two named entries are reported as not processed.
  const Case cases[] = {
      {"(C:\\D\\MYFILE~1)", {}, ""},
      {"(C:\\D\\MYFILE~1  )", {current + "C:\\"}, ""},
      {"( C:\\D\\MYFILE~1)", {current + "C:\\"}, ""},
      {"(C:\\D\\MY  FILES)", {current + "C:\\"}, "Not processing c:\\d\\my, isn't a directory.\r\nNot processing c:\\files, isn't a directory.\r\n"},
      {"(C:\\D\\MY FILES)",
       {"zelvo: C:\\D\\MY names nothing, but \"C:\\D\\MY FILES\" is C:\\D\\MYFILE~1: blanks separate the entries of "
        "the list, so type C:\\D\\MYFILE~1 for it"},
       "Not processing c:\\d\\my, isn't a directory.\r\nNot processing c:\\files, isn't a directory.\r\n"},
      {"(C:\\D\\MY BIG FILES)",
       {"zelvo: C:\\D\\MY names nothing, but \"C:\\D\\MY BIG FILES\" is C:\\D\\MYBIGF~1: blanks separate the entries "
        "of the list, so type C:\\D\\MYBIGF~1 for it"},
       "Not processing c:\\d\\my, isn't a directory.\r\nNot processing c:\\big, isn't a directory.\r\n"
       "Not processing c:\\files, isn't a directory.\r\n"},
      {"(E:\\UPLOAD)",
       {"zelvo: E:\\UPLOAD: no drive E: is mapped; map it in ZELVO_DRIVES: export ZELVO_DRIVES=\"$ZELVO_DRIVES;"
        "E=/host/directory\""},
       "Not processing e:\\upload, its full path can't be formed.\r\n"},
      {"(C:\\D\\MYFILE~1) (C:\\D)", {"zelvo: only the first list in parentheses is walked; (C:\\D) is ignored"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // The runs use /D, which empties the comments of what they walk, so both archives get their
    // old comments back before each case.
    make_zip("d/my files/in.zip");
    make_zip("d/a.zip");
    // The cwd, C:\, holds no archive, so the empty entry changes nothing here.
    ProgramRun run = zelvo({"/D", c.list}, {}, Stdout::kFile);
    // Entries passed over are counted at the end, and make the status 4.
    std::vector<std::string> said = c.said;
    std::size_t passed_over = 0;
    // Counts the "Not processing" lines of the expected copy; ++at steps past the match just
    // found. For MY BIG FILES that makes three, so the last line expected is "3 list entries were
    // passed over." and the status is 4. The E:\UPLOAD row has one and takes the singular wording
    // below.
    for (std::size_t at = 0; (at = c.copy.find("Not processing", at)) != std::string::npos; ++at) ++passed_over;
    if (passed_over > 0) said.push_back("zelvo: " + std::to_string(passed_over) + " list entries were passed over.");
    if (passed_over == 1) said.back() = "zelvo: 1 list entry was passed over.";
    EXPECT_EQ(testing_support::lines_of(run.stderr_bytes), said);
    EXPECT_EQ(run.stdout_bytes, c.copy);
    EXPECT_EQ(run.status, passed_over > 0 ? 4 : 0);
    // The list is walked as it stands.
    EXPECT_EQ(zip_comment("d/my files/in.zip") == "", c.list.find("MYFILE~1") != std::string::npos);
    // None of the lists walks C:\D itself: the last row names it only in the second list, which is
    // ignored. Its archive must keep its comment throughout.
    EXPECT_EQ(zip_comment("d/a.zip"), "old zip comment");
  }
}

}  // namespace

namespace {

TEST_F(SetUpCheck, AHostPathAfterFIsInvalidAndStandardErrorSaysWhatToTypeInstead) {
  tree_.write("srv/bbs/cmt.txt", "a comment\r\n");
  const std::string t = tree_.path();
  struct Case {
    std::string drives;
    std::string typed;
    std::string instead;
  };
  // In the second row both drives hold the file, as C:\SRV\BBS\CMT.TXT and as D:\BBS\CMT.TXT. D:
  // maps the longer host directory, so its form is the one expected.
  const Case cases[] = {
      {"C=" + t, "/F:/srv/bbs/cmt.txt", "C:\\SRV\\BBS\\CMT.TXT"},
      // Through the drive that holds it, the longest match.
      {"C=" + t + ";D=" + t + "/srv", "/F:" + t + "/srv/bbs/cmt.txt", "D:\\BBS\\CMT.TXT"},
      {"C=" + t, "/F:C:/srv/bbs/cmt.txt", "C:\\SRV\\BBS\\CMT.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ProgramRun run = testing_support::run_program_binary("zelvo", {c.typed, "(C:\\D)"}, Stdout::kFile, t,
                                                         {"ZELVO_DRIVES=" + c.drives});
    // This counts as an invalid command line, status 1, and not as an unreadable comment file,
    // status 5, even though the file exists. The hint goes to standard error only, so the copy of
    // the screen stays unchanged.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.stdout_bytes, testing_support::kInvalidCopy) << "the screen as ever";
    EXPECT_EQ(run.stderr_bytes, "zelvo: " + c.typed +
                                    ": a \"/\" starts a switch, so a comment file name cannot hold one; give it as a "
                                    "DOS path with backslashes, such as '/F:" + c.instead + "'\r\n");
  }
  // Another invalid switch gets no such word.
  EXPECT_EQ(zelvo({"/Q", "(C:\\D)"}).stderr_bytes, "");
}

// Every command or setting that a message suggests pastes into bash as
// printed and does what it says.
TEST_F(SetUpCheck, HintsPasteIntoBash) {
  const std::string t = tree_.path();
  // Gives the text from just after the mark to the end of its line, or an empty string when the
  // mark is absent.
  auto after = [](const std::string& text, const std::string& mark) {
    const std::size_t at = text.find(mark);
    std::string rest = at == std::string::npos ? "" : text.substr(at + mark.size());
    return rest.substr(0, rest.find("\r\n"));
  };
  // An unmapped letter: the line adds it to the user's own table.
  ProgramRun run = zelvo({"/D", "(E:\\UPLOAD)"});
  const std::string add = after(run.stderr_bytes, "map it in ZELVO_DRIVES: ");
  ASSERT_FALSE(add.empty()) << run.stderr_bytes;
  // quoted() keeps the outer sh from expanding $ZELVO_DRIVES, so the inner bash does it, as it
  // would for a user who pastes the line. The hint's own double quotes keep the ";" inside the
  // value instead of ending the command.
  EXPECT_EQ(shell("ZELVO_DRIVES=" + quoted("C=" + t) + " bash -c " + quoted(add + "; printf %s \"$ZELVO_DRIVES\"")),
            "C=" + t + ";E=/host/directory");
  // A host path after /F: the word it gives stays whole in bash.
  tree_.write("srv/cmt.txt", "a comment\r\n");
  run = zelvo({"/F:/srv/cmt.txt", "(C:\\D)"});
  const std::string word = after(run.stderr_bytes, "such as ");
  // The hint carries its own single quotes. Bash removes them and keeps the backslashes, which it
  // would drop from an unquoted word.
  EXPECT_EQ(shell("bash -c " + quoted("printf %s " + word)), "/F:C:\\SRV\\CMT.TXT");
  // Stray bytes after the end record: the repair named works, on the host
  // path.
  make_zip("d/stray.zip");
  tree_.write("d/stray.zip", tree_.read("d/stray.zip") + "stray bytes that are no padding");
  int status = -1;
  const std::string said = shell("cd " + quoted(t) + " && ZELVO_DRIVES=C=" + quoted(t) + " " +
                                     quoted(testing_support::bin_dir() + "/pkzip") + " -z 'C:\\D\\STRAY.ZIP' </dev/null 2>&1",
                                 &status, true);
  // Cuts out what stands between the first "; " and " repairs it"; the 2 is the length of "; ". In
  // "ab; zip repairs it" the marks are at 2 and 7, so three characters are taken from position 4:
  // "zip".
  const std::string repair = said.substr(said.find("; ") + 2, said.find(" repairs it") - said.find("; ") - 2);
  ASSERT_TRUE(repair.starts_with("zip -FF ")) << said;
  // Run without a cd into the tree, so the command has to work from any directory. With /dev/null
  // as input, a question from zip meets end of file instead of holding up the test.
  shell("bash -c " + quoted(repair + " </dev/null >/dev/null"), &status, true);
  EXPECT_EQ(status, 0) << repair;
  EXPECT_TRUE(archive_tests_ok("d/fixed.zip")) << repair;

  // Entries joined by ";" or ",", held in quotes, or with a wildcard.
  std::filesystem::create_directories(at("d/my files"));
  // Gives C:\? a second match beside C:\D, so the wildcard row shows that only the first directory
  // is taken.
  std::filesystem::create_directories(at("e"));
  struct Case {
    std::string list;
    std::string said;
  };
  const Case cases[] = {
      {"(C:\\D;C:\\E)", "zelvo: C:\\D;C:\\E: blanks separate the entries of the list, not \";\" or \",\"; type (C:\\D C:\\E)"},
      {"(C:\\D,C:\\E)", "zelvo: C:\\D,C:\\E: blanks separate the entries of the list, not \";\" or \",\"; type (C:\\D C:\\E)"},
      {"(\"C:\\D\\MY FILES\")",
       "zelvo: \"C:\\D\\MY FILES\": quotes do not hold a name together; blanks separate the entries of the list, so "
       "type C:\\D\\MYFILE~1 for it"},
      {"(C:\\?)", "zelvo: C:\\? holds a wildcard: it stands for C:\\D, the first directory that it matches, and only that one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    run = zelvo({"/D", c.list});
    // Only the first line is compared; lines that may follow it, such as the count of entries
    // passed over, are left open.
    EXPECT_EQ(lines_of(run.stderr_bytes).front(), c.said) << run.stderr_bytes;
  }
}

}  // namespace
