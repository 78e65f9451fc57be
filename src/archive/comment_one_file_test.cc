#include "archive/comment_one_file.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "program_runner.h"
#include "recording_runner.h"
#include "test_console.h"

namespace {

using testing_support::CapturedConsole;
using testing_support::RecordingRunner;
using testing_support::TempTree;

constexpr timespec kOldTime = {1234567890, 123456789};

class CommentOneFile : public ::testing::Test {
 protected:
  CommentOneFile() : dos_({{'C', tree_.path()}}, tree_.path()) {}

  // Runs the procedure on C:\name with the given switches and comment file.
  void comment(const char* name, std::uint8_t flags, const char* comment_file = "") {
    run::Program program{run::RunOptions{}, out_.console};
    program.options.flags = flags;
    std::snprintf(program.options.comment_file, sizeof program.options.comment_file, "%s", comment_file);
    run::Job job{program, dos_, runner_, failures_};
    archive::comment_one_file(job, (std::string("c:\\") + name).c_str());
  }

  std::string host(const char* name) const { return tree_.path() + "/" + name; }

  void make(const char* name, const std::string& bytes, mode_t mode = 0644, const char* dosattrib = nullptr) {
    tree_.write(name, bytes);
    timespec times[2] = {kOldTime, kOldTime};
    utimensat(AT_FDCWD, host(name).c_str(), times, 0);
    if (dosattrib != nullptr) setxattr(host(name).c_str(), "user.DOSATTRIB", dosattrib, strlen(dosattrib), 0);
    chmod(host(name).c_str(), mode);
  }

  struct stat status_of(const char* name) const {
    struct stat st {};
    stat(host(name).c_str(), &st);
    return st;
  }

  std::string dosattrib(const char* name) const {
    char value[32] = {};
    return getxattr(host(name).c_str(), "user.DOSATTRIB", value, sizeof value) < 0 ? "" : value;
  }

  // An archiver that rewrites the file, as arj does, so its time moves.
  void rewrite_during_run(const char* name) {
    runner_.during = [this, name](const char*) {
      std::string bytes = tree_.read(name);
      chmod(host(name).c_str(), 0644);
      tree_.write(name, bytes + "x");
    };
  }

  TempTree tree_;
  CapturedConsole out_;
  dos::HostServices dos_;
  RecordingRunner runner_;
  dos::TextStream errors_{-1};
  run::Failures failures_{errors_};
};

TEST_F(CommentOneFile, GuardReportsWithoutSwitchR) {
  struct Case {
    const char* name;
    mode_t mode;
    const char* dosattrib;
    const char* second_line;
  };
  const Case cases[] = {
      {"hidden.txt", 0644, "0x22", "  File has attributes: hidden \r\n"},
      {"rosys.zip", 0444, "0x24", "  File has attributes: read-only system \r\n"},
      {"all.arj", 0444, "0x26", "  File has attributes: read-only hidden system \r\n"},
  };
  for (const Case& c : cases) {
    make(c.name, "PK\3\4 not really", c.mode, c.dosattrib);
    struct stat before = status_of(c.name);
    const std::size_t start = out_.stdout_copy.contents().size();
    comment(c.name, run::OPT_DELETE);
    EXPECT_EQ(out_.stdout_copy.contents().substr(start),
              std::string("NOT commenting file: c:\\") + c.name + ".\r\n" + c.second_line);
    struct stat after = status_of(c.name);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "the file must not be touched";
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the file must not be opened";
  }
  EXPECT_TRUE(runner_.commands.empty());
  // Colours of the report's first line: NOT in magenta, the path in light cyan.
  EXPECT_EQ(out_.screen.attribute_at(0, 0), 5);
  EXPECT_EQ(out_.screen.attribute_at(0, 4), 9);
  EXPECT_EQ(out_.screen.attribute_at(0, 22), 11);
}

TEST_F(CommentOneFile, SwitchRClearsForTheRunAndPutsTheFullValueBack) {
  make("ro.zip", "PK\3\4", 0440, "0x3");  // read-only, hidden, no archive bit
  unsigned during = 0xFF;
  runner_.during = [&](const char*) { dos_.get_attributes("c:\\ro.zip", during); };
  comment("ro.zip", run::OPT_DELETE | run::OPT_ATTRIB_FILES);
  EXPECT_EQ(during, 0u);
  EXPECT_EQ(status_of("ro.zip").st_mode & 07777, 0440u);
  EXPECT_EQ(dosattrib("ro.zip"), "0x3");
  EXPECT_EQ(runner_.commands, std::vector<std::string>{"pkzip -z c:\\ro.zip <nul >nul"});
  EXPECT_EQ(out_.stdout_copy.contents(), "");
}

TEST_F(CommentOneFile, ReadOnlyArchiveKeepsItsTimeUnderRAndP) {
  make("ro.arj", "\x60\xea", 0444);
  rewrite_during_run("ro.arj");
  comment("ro.arj", run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME, "CMT.TXT ");
  struct stat st = status_of("ro.arj");
  EXPECT_EQ(st.st_mtim.tv_sec, kOldTime.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, kOldTime.tv_nsec);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(runner_.commands, std::vector<std::string>{"arj c c:\\ro.arj -zCMT.TXT  >nul"});
}

TEST_F(CommentOneFile, SwitchPOnANonArchiveSetsTheSameTimeQuietly) {
  make("plain.txt", "hello");
  comment("plain.txt", run::OPT_PRESERVE_TIME | run::OPT_MONITOR | run::OPT_DELETE);
  struct stat st = status_of("plain.txt");
  EXPECT_EQ(st.st_mtim.tv_nsec, kOldTime.tv_nsec);
  EXPECT_EQ(tree_.read("plain.txt"), "hello");
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_EQ(out_.stdout_copy.contents(), "");
}

TEST_F(CommentOneFile, ProgressLineNamesTheKind) {
  make("a.arj", "\x60\xea rest");
  comment("a.arj", run::OPT_MONITOR | run::OPT_DELETE);
  EXPECT_EQ(out_.stdout_copy.contents(), "Commenting file: c:\\a.arj (Archive type: ARJ)\r\n");
}

TEST_F(CommentOneFile, SwitchRLeavesAPlainFileAlone) {
  make("plain.zip", "PK");
  struct stat before = status_of("plain.zip");
  comment("plain.zip", run::OPT_ATTRIB_FILES | run::OPT_DELETE);
  struct stat after = status_of("plain.zip");
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(dosattrib("plain.zip"), "");
  EXPECT_EQ(runner_.commands.size(), 1u);
}

TEST_F(CommentOneFile, FailedOrUnrunnableCommandsAreNamedOnStandardErrorAndStillRestore) {
  using Result = dos::CommandResult;
  struct Case {
    Result result;
    const char* errors;  // what standard error gets
  } cases[] = {
      {{Result::kRan, 0, ""}, ""},
      {{Result::kRan, 1, ""}, "zelvo: c:\\h.zip: the archiver command failed (status 1)\r\n"},
      {{Result::kRan, 256 + 9, ""}, "zelvo: c:\\h.zip: the archiver command was ended by signal 9\r\n"},
      {{Result::kTooLong, 0, ""},
       "zelvo: c:\\h.zip: the archiver command is 27 characters long, over the limit of 123; it was not run\r\n"},
      {{Result::kNoInterpreter, 0, "no command interpreter: none here"}, "zelvo: no command interpreter: none here\r\n"},
      // Said once for the run, however many archives it stops.
      {{Result::kNoInterpreter, 0, "no command interpreter: none here"}, ""},
      {{Result::kCannotStart, 0, "cannot start it"}, "zelvo: cannot start it\r\n"},
  };
  unsigned failed = 0;
  for (const Case& c : cases) {
    make("h.zip", "PK", 0644, "0x22");
    runner_.result = c.result;
    const std::size_t start = errors_.contents().size();
    comment("h.zip", run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME | run::OPT_DELETE);
    EXPECT_EQ(errors_.contents().substr(start), c.errors) << c.result.outcome << " " << c.result.status;
    if (c.result.outcome != Result::kRan || c.result.status != 0) ++failed;
    EXPECT_EQ(failures_.failed(), failed);
    // The screen and its copy say nothing of it, and the file is put back.
    EXPECT_EQ(out_.stdout_copy.contents(), "");
    EXPECT_EQ(dosattrib("h.zip"), "0x22");
    EXPECT_EQ(status_of("h.zip").st_mtim.tv_nsec, kOldTime.tv_nsec);
  }

  // A command that does not fit its 256-byte area is not run at all.
  runner_.result = Result{};
  runner_.commands.clear();
  make("fit.zip", "PK");
  const std::size_t start = errors_.contents().size();
  comment("fit.zip", 0, std::string(250, 'N').c_str());
  EXPECT_EQ(errors_.contents().substr(start),
            "zelvo: c:\\fit.zip: the archiver command is 276 characters long, over the limit of 123; it was not run\r\n");
  EXPECT_TRUE(runner_.commands.empty());
}

TEST_F(CommentOneFile, AVanishedFileIsPassedOver) {
  comment("gone.zip", run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME | run::OPT_DELETE);
  EXPECT_EQ(failures_.failed(), 0u);
  EXPECT_EQ(errors_.contents(), "");
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_EQ(out_.stdout_copy.contents(), "");
}

}  // namespace
