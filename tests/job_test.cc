// The whole job through the built programs, on real trees of archives made
// by Info-ZIP zip and Debian's arj, read back by unzip, zipfile and arj.
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"
#include "program_runner.h"
#include "samba_oracle.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;
using testing_support::lines_of;

class Job : public testing_support::JobFixture {};

TEST_F(Job, CommentsSetFromAFileAndRemovedWithDelete) {
  make_zip("d/one.zip");
  make_arj("d/two.arj");
  tree_.write("cmt.txt", "New comment\r\nsecond line\r\n");

  auto run = zelvo({"/F:CMT.TXT", "(C:\\D)"});
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(zip_comment("d/one.zip"), "New comment\r\nsecond line\r\n");
  // unzip shows the lines with its own line ends.
  EXPECT_EQ(shell("unzip -z " + quoted(at("d/one.zip")) + " | tail -n +2"), "New comment\nsecond line\n");
  EXPECT_NE(arj_comment("d/two.arj").find("New comment"), std::string::npos) << arj_comment("d/two.arj");
  EXPECT_TRUE(archive_tests_ok("d/one.zip"));
  EXPECT_TRUE(archive_tests_ok("d/two.arj"));

  run = zelvo({"/D", "(C:\\D)"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(zip_comment("d/one.zip"), "");
  EXPECT_EQ(arj_comment("d/two.arj"), "");
  EXPECT_TRUE(archive_tests_ok("d/one.zip"));
  EXPECT_TRUE(archive_tests_ok("d/two.arj"));
}

TEST_F(Job, ACommentFileAfterABlankReachesBothArchivers) {
  make_zip("d/one.zip");
  make_arj("d/two.arj");
  tree_.write("cmt.txt", "Set with a blank\r\n");
  // The comment source is " CMT.TXT ", so the ARJ command reads -z CMT.TXT.
  auto run = zelvo({"/F", "CMT.TXT", "(C:\\D)"});
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_EQ(run.stderr_bytes, "");
  EXPECT_EQ(zip_comment("d/one.zip"), "Set with a blank\r\n");
  EXPECT_EQ(arj_comment("d/two.arj"), "Set with a blank\r\n");
  EXPECT_TRUE(archive_tests_ok("d/two.arj"));
}

TEST_F(Job, SubdirectoriesComeFirstDeepestFirst) {
  // Searched in host-name order: subdirectory a, file b.zip, subdirectory c.
  make_zip("d/a/a1/f3.zip");
  make_zip("d/a/f2.zip");
  make_zip("d/b.zip");
  make_arj("d/c/f4.arj");
  auto run = zelvo({"/D", "/S", "/M", "(C:\\D)"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stdout_bytes,
            "Commenting file: c:\\d\\a\\a1\\f3.zip (Archive type: ZIP)\r\n"
            "Commenting file: c:\\d\\a\\f2.zip (Archive type: ZIP)\r\n"
            "Commenting file: c:\\d\\c\\f4.arj (Archive type: ARJ)\r\n"
            "Commenting file: c:\\d\\b.zip (Archive type: ZIP)\r\n");
  run = zelvo({"/D", "/M", "(C:\\D)"});
  EXPECT_EQ(run.stdout_bytes, "Commenting file: c:\\d\\b.zip (Archive type: ZIP)\r\n");
}

TEST_F(Job, EntriesThatAreNoDirectory) {
  make_zip("d/one.zip");
  auto run = zelvo({"/D", "/M", "(C:\\NOTHERE", "C:\\D\\ONE.ZIP", "d\\", "C:\\" + std::string(90, 'X') + ")"});
  // Three entries not done as asked: status 4, and the closing line counts them.
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.stderr_bytes.find("zelvo: 1 archive commented, 0 already the same, 0 not commented; 0 files passed "
                                  "over by the guard; 3 list entries passed over.\r\n"),
            std::string::npos)
      << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes,
            "Not processing c:\\nothere, isn't a directory.\r\n"
            "Not processing c:\\d\\one.zip, isn't a directory.\r\n"
            "Commenting file: c:\\d\\one.zip (Archive type: ZIP)\r\n"
            "Not processing c:\\" + std::string(90, 'x') + ", its full path can't be formed.\r\n");
}

TEST_F(Job, GuardedFilesAreReportedOrTreatedAndRestored) {
  make_zip("d/ro.zip");
  make_arj("d/hid.arj");
  tree_.write("d/sys.txt", "plain text\n");
  chmod(at("d/ro.zip").c_str(), 0444);
  setxattr(at("d/hid.arj").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
  setxattr(at("d/sys.txt").c_str(), "user.DOSATTRIB", "0x24", 4, 0);
  chmod(at("d/sys.txt").c_str(), 0400);

  auto run = zelvo({"/D", "(C:\\D)"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stdout_bytes,
            "NOT commenting file: c:\\d\\hid.arj.\r\n  File has attributes: hidden \r\n"
            "NOT commenting file: c:\\d\\ro.zip.\r\n  File has attributes: read-only \r\n"
            "NOT commenting file: c:\\d\\sys.txt.\r\n  File has attributes: read-only system \r\n");
  EXPECT_EQ(zip_comment("d/ro.zip"), "old zip comment");

  struct stat before_ro, before_sys;
  stat(at("d/ro.zip").c_str(), &before_ro);
  stat(at("d/sys.txt").c_str(), &before_sys);
  run = zelvo({"/D", "/R", "/P", "(C:\\D)"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(zip_comment("d/ro.zip"), "");
  EXPECT_EQ(arj_comment("d/hid.arj"), "");
  struct stat after_ro, after_sys;
  stat(at("d/ro.zip").c_str(), &after_ro);
  stat(at("d/sys.txt").c_str(), &after_sys);
  EXPECT_EQ(after_ro.st_mode, before_ro.st_mode);
  EXPECT_EQ(after_sys.st_mode, before_sys.st_mode);
  // A read-only archive keeps its date and time too.
  EXPECT_EQ(after_ro.st_mtim.tv_sec, before_ro.st_mtim.tv_sec);
  EXPECT_EQ(after_ro.st_mtim.tv_nsec, before_ro.st_mtim.tv_nsec);
  char value[16] = {};
  EXPECT_EQ(getxattr(at("d/hid.arj").c_str(), "user.DOSATTRIB", value, sizeof value), 4);
  EXPECT_STREQ(value, "0x22");
  EXPECT_EQ(getxattr(at("d/ro.zip").c_str(), "user.DOSATTRIB", value, sizeof value), -1);
  EXPECT_EQ(getxattr(at("d/sys.txt").c_str(), "user.DOSATTRIB", value, sizeof value), 4);
  EXPECT_STREQ(value, "0x24");
  EXPECT_EQ(tree_.read("d/sys.txt"), "plain text\n");
}

// An archive hidden through a Samba share carries Samba's binary value,
// made here by Samba's own packer: left alone without /R, and under /R
// commented and given its value back byte for byte.
TEST_F(Job, ASambaHiddenArchiveIsLeftAloneOrTreatedAndRestored) {
  if (std::string why = testing_support::samba_unavailable(); !why.empty()) GTEST_SKIP() << why;
  std::map<std::string, std::string> blobs;  // in the order of the search
  std::string refusals;
  for (int version : testing_support::samba_versions()) {
    for (const std::string kind : {"arj", "zip"}) {
      const std::string name = "v" + std::to_string(version) + "." + kind;
      kind == "zip" ? make_zip("d/" + name) : make_arj("d/" + name);
      blobs[name] = testing_support::samba_set_blob(at("d/" + name), version, 0x22);
      ASSERT_FALSE(blobs[name].empty()) << name;
      refusals += "NOT commenting file: c:\\d\\" + name + ".\r\n  File has attributes: hidden \r\n";
    }
  }
  auto value = [&](const std::string& name) { return testing_support::dos_attrib_value(at("d/" + name)); };
  auto comment = [&](const std::string& name) {
    return name.ends_with(".zip") ? zip_comment("d/" + name) : arj_comment("d/" + name);
  };

  auto run = zelvo({"/D", "(C:\\D)"});
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes, refusals);
  for (const auto& [name, blob] : blobs) {
    EXPECT_NE(comment(name), "") << name;
    EXPECT_EQ(value(name), blob) << name;
  }

  run = zelvo({"/D", "/R", "(C:\\D)"});
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes, "");
  for (const auto& [name, blob] : blobs) {
    EXPECT_EQ(comment(name), "") << name;
    EXPECT_TRUE(archive_tests_ok("d/" + name)) << name;
    EXPECT_EQ(value(name), blob) << name;
  }
}

TEST_F(Job, PreserveKeepsTheTimeToTheNanosecond) {
  make_zip("d/one.zip");
  make_arj("d/two.arj");
  const timespec stamp[2] = {{1000000000, 111}, {1234567890, 123456789}};
  utimensat(AT_FDCWD, at("d/one.zip").c_str(), stamp, 0);
  utimensat(AT_FDCWD, at("d/two.arj").c_str(), stamp, 0);
  auto run = zelvo({"/D", "/P", "(C:\\D)"});
  EXPECT_EQ(run.status, 0);
  for (const char* name : {"d/one.zip", "d/two.arj"}) {
    struct stat st;
    stat(at(name).c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890) << name;
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << name;
  }
  EXPECT_EQ(zip_comment("d/one.zip"), "");
}

// A run stopped from the terminal or by the system while an archive is
// being treated passes the signal on to the command, which stops without
// changing the archive, and puts that archive's time and attributes back
// before it ends; the archiver itself can still be stopped.
TEST_F(Job, AStopSignalWaitsUntilTheFileIsPutBack) {
  make_zip("d/one.zip");
  make_zip("d/two.zip");
  const timespec stamp[2] = {{1000000000, 0}, {1234567890, 5}};
  utimensat(AT_FDCWD, at("d/one.zip").c_str(), stamp, 0);
  chmod(at("d/one.zip").c_str(), 0444);
  tree_.write("cmt.txt", "new comment");
  // The interpreter stands in for the user: it stops zelvo, which stops
  // it in turn before, a second later, the real interpreter would comment
  // the archive.
  tree_.write("stop", "#!/bin/sh\nkill -TERM $PPID\nsleep 1\nexec " +
                          quoted(testing_support::bin_dir() + "/command") + " \"$@\"\n");
  chmod(at("stop").c_str(), 0755);
  auto run = zelvo({"/F:CMT.TXT", "/R", "/P", "(C:\\D)"}, {"COMSPEC=" + at("stop")});
  EXPECT_EQ(run.status, -1) << "ended by the signal, after the first archive";
  EXPECT_EQ(zip_comment("d/one.zip"), "old zip comment");
  EXPECT_EQ(zip_comment("d/two.zip"), "old zip comment");
  struct stat st;
  stat(at("d/one.zip").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);

  // The interpreter is not held back: a stop reaches it at once.
  tree_.write("self", "#!/bin/sh\nkill -INT $$\necho survived >> " + quoted(at("survived")) + "\n");
  chmod(at("self").c_str(), 0755);
  chmod(at("d/one.zip").c_str(), 0644);
  run = zelvo({"/F:CMT.TXT", "/P", "(C:\\D)"}, {"COMSPEC=" + at("self")});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(access(at("survived").c_str(), F_OK), -1);
}

// No interpreter that can run is said once, before the walk (status 5,
// nothing walked); a command too long for one archive fails that archive
// (status 4). Nothing is changed either way.
TEST_F(Job, ArchiverCommandsThatCannotRunChangeNothing) {
  make_zip("d/one.zip");
  tree_.write("d/note.txt", "not an archive\n");
  const std::string before = tree_.read("d/one.zip");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;
  };
  tree_.write(std::string(110, 'N'), "a comment");
  const Case cases[] = {
      {"no interpreter", {"/D", "/M", "(C:\\D)"}, {"COMSPEC="}, 5, ""},
      {"interpreter missing", {"/D", "(C:\\D)"}, {"COMSPEC=/nonexistent/command"}, 5, ""},
      // With /M the progress line still comes before the archiver would start.
      {"command too long", {"/M", "/F:" + std::string(110, 'N'), "(C:\\D)"}, {}, 4,
       "Commenting file: c:\\d\\one.zip (Archive type: ZIP)\r\n"},
  };
  for (const Case& c : cases) {
    auto run = zelvo(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.stdout_bytes, c.out) << c.name;
    EXPECT_EQ(tree_.read("d/one.zip"), before) << c.name;
    EXPECT_EQ(tree_.read("d/note.txt"), "not an archive\n");
  }
}

TEST_F(Job, TheCommentFileIsReadAsTypedLinksIncluded) {
  make_zip("d/one.zip");
  make_arj("d/two.arj");
  tree_.write("shared/comment.txt", "Linked comment\r\n");
  // A link or a pipe is reached by a typed name in whatever case the host
  // spells it, as a file is.
  for (const char* host_name : {"cmt.txt", "CMT.TXT", "Cmt.Txt", "cMT.txt"}) {
    SCOPED_TRACE(host_name);
    ASSERT_EQ(symlink("shared/comment.txt", at(host_name).c_str()), 0);
    auto run = zelvo({"/F:CMT.TXT", "(C:\\D)"});
    EXPECT_EQ(run.status, 0) << run.stderr_bytes;
    EXPECT_EQ(zip_comment("d/one.zip"), "Linked comment\r\n");
    EXPECT_NE(arj_comment("d/two.arj").find("Linked comment"), std::string::npos) << arj_comment("d/two.arj");
    unlink(at(host_name).c_str());
    make_zip("d/one.zip");

    // A named pipe in its place is refused once, before the walk, as the
    // archivers' readings would refuse it.
    ASSERT_EQ(mkfifo(at(host_name).c_str(), 0644), 0);
    testing_support::Inherited guard;
    guard.alarm_seconds = 60;
    run = zelvo({"/F:CMT.TXT", "(C:\\D)"}, {}, testing_support::Stdout::kFile, guard);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.stderr_bytes,
              "zelvo: cannot read the comment file CMT.TXT (looked up from C:\\, as the archivers will): it is a named "
              "pipe; nothing was walked\r\n");
    EXPECT_EQ(zip_comment("d/one.zip"), "old zip comment");
    unlink(at(host_name).c_str());
  }
  // A long name, which has no DOS name of its own, typed in another case.
  ASSERT_EQ(symlink("shared/comment.txt", at("Comment.text").c_str()), 0);
  auto run = zelvo({"/F:COMMENT.TEXT", "(C:\\D)"});
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_EQ(zip_comment("d/one.zip"), "Linked comment\r\n");
}

TEST_F(Job, OtherFilesStayByteIdentical) {
  make_zip("d/one.zip");
  tree_.write("d/pk.txt", "PK but no archive at all");
  tree_.write("d/empty.dat", "");
  tree_.write("d/.dot.zip", tree_.read("d/one.zip"));
  auto run = zelvo({"/D", "/S", "(C:\\D)"});
  EXPECT_EQ(run.status, 4);  // pk.txt is taken for a ZIP archive, and pkzip refuses it
  EXPECT_EQ(tree_.read("d/pk.txt"), "PK but no archive at all");
  EXPECT_EQ(tree_.read("d/empty.dat"), "");
  EXPECT_EQ(zip_comment("d/.dot.zip"), "old zip comment");
  EXPECT_EQ(zip_comment("d/one.zip"), "");
}

// Words that the DOS parser passes over: one that looks like a long option
// but does not stand first (or is no option of ours) is refused before
// anything is walked; any other is said, and the run goes on as the DOS
// program's. A /F: name and the list may hold "--".
TEST_F(Job, WordsThatMeanNothingAreSaidAndLongOptionsStandFirst) {
  tree_.write("cmt.txt", "new comment");
  const std::string refused =
      ": no such option here; long options (--dry-run, --summary, --jobs N) come first, before any switch or list\r\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    const char* comment;  // of d/a.zip afterwards
  };
  const Case cases[] = {
      {{"/D", "--dry-run", "(C:\\D)"}, 1, "zelvo: --dry-run" + refused, "old zip comment"},
      {{"--dryrun", "/D", "(C:\\D)"}, 1, "zelvo: --dryrun" + refused, "old zip comment"},
      {{"/D", "(C:\\D)", "--summary"}, 1, "zelvo: --summary" + refused, "old zip comment"},
      {{"-n", "/D", "junk", "(C:\\D)"}, 0,
       "zelvo: -n: ignored; switches begin with /\r\nzelvo: junk: ignored; switches begin with /\r\n", ""},
      // Part of the /F: name, so no option: the set-up check takes the name
      // (and refuses its blank).
      {{"/F:A", "--B.TXT", "/M", "(C:\\D)"}, 5,
       "zelvo: the comment file 'A --B.TXT' cannot be handed to the archivers: the name holds a blank, so the "
       "archivers would read only its first word; nothing was walked\r\n",
       "old zip comment"},
      {{"--summary", "/F:CMT.TXT", "(C:\\D", "C:\\--X)"}, 4,
       "zelvo: 1 archive commented, 0 already the same, 0 not commented; 0 files passed over by the guard; 1 list "
       "entry passed over.\r\n",
       "new comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    make_zip("d/a.zip");
    auto run = zelvo(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.stderr_bytes, c.err);
    EXPECT_EQ(zip_comment("d/a.zip"), c.comment);
  }
  // /? shows the help, whatever else stands there.
  auto help = zelvo({"/?", "--junk"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.stdout_bytes.find("Zelavinco"), std::string::npos);
}

// The closing line of counts, with /M or --summary: commented, already the
// same, not commented, passed over by the guard, list entries passed over.
// Without either, a run that did all it was asked says nothing.
TEST_F(Job, TheClosingLineCountsWhatWasDone) {
  tree_.write("cmt.txt", "new comment");
  make_zip("d/changed.zip");
  make_zip("d/same.zip");
  make_arj("d/changed.arj");
  make_zip("d/guarded.zip");
  chmod(at("d/guarded.zip").c_str(), 0444);
  tree_.write("d/broken.zip", "PK but no archive");
  ASSERT_EQ(zelvo({"/F:CMT.TXT", "(C:\\D\\SAME.ZIP)"}).status, 4);  // no directory: nothing done
  int status = -1;
  shell("zip -q -z " + quoted(at("d/same.zip")) + " < " + quoted(at("cmt.txt")), &status, true);
  ASSERT_EQ(zip_comment("d/same.zip"), "new comment");
  auto run = zelvo({"--summary", "/F:CMT.TXT", "(C:\\D C:\\NONE)"});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(lines_of(run.stderr_bytes).back(),
            "zelvo: 2 archives commented, 1 already the same, 1 not commented; 1 file passed over by the guard; 1 list "
            "entry passed over.");
  EXPECT_EQ(run.stderr_bytes.find("archives were not commented"), std::string::npos);
  // Quiet on success without it.
  std::filesystem::remove(at("d/broken.zip"));
  run = zelvo({"/F:CMT.TXT", "(C:\\D)"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.stderr_bytes, "");
}

// An archive that the archiver writes gets the archive attribute, as DOS
// and an SMB server set it on every write, in the form its value has (none
// left where the default has it, Samba's blob with its other fields kept);
// one left as it was keeps its attributes, and under /R what was saved goes
// back exactly.
TEST_F(Job, AWrittenArchiveGetsTheArchiveAttribute) {
  tree_.write("cmt.txt", "new comment");
  struct Case {
    const char* name;
    const char* value;  // user.DOSATTRIB before
    std::vector<std::string> switches;
    const char* after;  // user.DOSATTRIB after
  };
  const Case cases[] = {
      {"d/cleared.zip", "0x0", {}, "<none>"},  // the default has the bit
      {"d/cleared.arj", "0x0", {}, "<none>"},
      {"d/system.zip", "0x4", {"/R"}, "0x4"},  // guarded: put back exactly
      {"d/same.zip", "0x0", {}, "0x0"},        // its comment was right already: not written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string(c.name).ends_with(".zip") ? make_zip(c.name, std::string(c.name) == "d/same.zip" ? "new comment" : "old")
                                          : make_arj(c.name);
    ASSERT_EQ(setxattr(at(c.name).c_str(), "user.DOSATTRIB", c.value, std::strlen(c.value), 0), 0);
    std::vector<std::string> args = {"/F:CMT.TXT"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("(C:\\" + std::string(c.name).substr(0, 1) + ")");
    auto run = zelvo(args);
    EXPECT_EQ(run.status, 0) << run.stderr_bytes;
    EXPECT_EQ(testing_support::dos_attrib_value(at(c.name)), c.after);
    std::filesystem::remove(at(c.name));
  }
  // Samba's blob keeps every other field.
  if (std::string why = testing_support::samba_unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (int version : testing_support::samba_versions()) {
    SCOPED_TRACE(version);
    make_zip("d/blob.zip");
    const std::string blob = testing_support::samba_set_blob(at("d/blob.zip"), version, 0x0);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(zelvo({"/F:CMT.TXT", "(C:\\D)"}).status, 0);
    EXPECT_EQ(testing_support::samba_check_blob(at("d/blob.zip"), blob, 0x20), "");
    std::filesystem::remove(at("d/blob.zip"));
  }
}

}  // namespace
