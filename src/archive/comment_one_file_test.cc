#include "archive/comment_one_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/file.h>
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

  // Runs the procedure on C:\name with the given switches and comment file,
  // as the last file of a walk: one passed over is tried again at the end.
  void comment(const char* name, std::uint8_t flags, const char* comment_file = "") {
    run::Program program{run::RunOptions{}, out_.console};
    program.options.flags = flags;
    std::snprintf(program.options.comment_file, sizeof program.options.comment_file, "%s", comment_file);
    run::Job job{program, dos_, runner_, failures_};
    archive::comment_one_file(job, (std::string("c:\\") + name).c_str());
    archive::finish_passed_over(job);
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

std::string identity(const std::string& host_path) {
  struct stat st {};
  stat(host_path.c_str(), &st);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// What /R /P saved goes back on the file that the archiver says it made in
// the archive's place, when the name still leads to it, else on nothing.
TEST_F(CommentOneFile, SavedBitsGoOnlyOnTheFileTheArchiverMade) {
  struct Case {
    const char* what;
    bool replace;            // the archiver renames a new file over the archive, as arj does
    bool report_other_old;   // it says it replaced some other file
    bool name_taken_after;   // then another file is renamed over the new one
    const char* error;       // on standard error after "zelvo: c:\ro.arj: "
  };
  const Case cases[] = {
      {"changed in place", false, false, false, ""},
      {"replaced and said so", true, false, false, ""},
      {"replaced, then the name taken", true, false, true,
       "its name no longer leads to the file that the archiver made; nothing saved was put back"},
      {"said it replaced another file", true, true, false,
       "the archiver changed a file other than the one it was given; nothing saved was put back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("ro.arj", "\x60\xea old", 0444, "0x23");
    make("other.dat", "someone else's", 0600);
    const struct stat other_before = status_of("other.dat");
    runner_.during = [&](const char*) {
      const std::string old_id = identity(host("ro.arj"));
      if (!c.replace) {
        chmod(host("ro.arj").c_str(), 0644);
        tree_.write("ro.arj", "\x60\xea new");
        return;
      }
      tree_.write("new.arj", "\x60\xea new");
      setxattr(host("new.arj").c_str(), "user.DOSATTRIB", "0x0", 3, 0);
      const std::string new_id = identity(host("new.arj"));
      rename(host("new.arj").c_str(), host("ro.arj").c_str());
      // As arj does, the new file goes along with the report.
      dos_.archiver_said((c.report_other_old ? new_id : old_id) + " " + new_id + "\n",
                         ::open(host("ro.arj").c_str(), O_RDONLY | O_CLOEXEC));
      if (c.name_taken_after) rename(host("other.dat").c_str(), host("ro.arj").c_str());
    };
    const std::size_t start = errors_.contents().size();
    const unsigned failed_before = failures_.failed();
    comment("ro.arj", run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME, "CMT.TXT");
    const std::string said = errors_.contents().substr(start);
    if (*c.error == '\0') {
      EXPECT_EQ(said, "");
      EXPECT_EQ(failures_.failed(), failed_before);
      const struct stat st = status_of("ro.arj");
      EXPECT_EQ(tree_.read("ro.arj"), "\x60\xea new");
      EXPECT_EQ(st.st_mode & 07777, 0444u);
      EXPECT_EQ(dosattrib("ro.arj"), "0x23");
      EXPECT_EQ(st.st_mtim.tv_nsec, kOldTime.tv_nsec);
    } else {
      EXPECT_EQ(said, std::string("zelvo: c:\\ro.arj: ") + c.error + "\r\n");
      EXPECT_EQ(failures_.failed(), failed_before + 1);
    }
    // Whatever took the name keeps its own bits and time.
    const char* other = c.name_taken_after ? "ro.arj" : "other.dat";
    const struct stat other_after = status_of(other);
    EXPECT_EQ(other_after.st_ino, other_before.st_ino);
    EXPECT_EQ(other_after.st_mode & 07777, 0600u);
    EXPECT_EQ(other_after.st_mtim.tv_nsec, kOldTime.tv_nsec);
    EXPECT_EQ(dosattrib(other), "");
    unlink(host("ro.arj").c_str());
    unlink(host("other.dat").c_str());
  }
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
  return n;
}

// A put-back that the host refuses (an immutable file refuses even root) is
// named with its reason, counts as not done, and keeps nothing open.
TEST_F(CommentOneFile, AFailedPutBackIsSaidAndCountsAsNotDone) {
  make("first.zip", "PK", 0444, "0x21");
  comment("first.zip", run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME, "CMT.TXT");
  make("ro.zip", "PK old", 0444, "0x21");
  const std::size_t descriptors = open_descriptors();
  bool immutable = false;
  runner_.during = [&](const char*) {
    immutable = std::system(("chattr +i " + host("ro.zip") + " 2>/dev/null").c_str()) == 0;
  };
  comment("ro.zip", run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME, "CMT.TXT");
  if (!immutable) GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system that can)";
  std::system(("chattr -i " + host("ro.zip")).c_str());
  EXPECT_EQ(errors_.contents(), "zelvo: c:\\ro.zip: cannot put back its time: Operation not permitted; "
                                "cannot put back its attributes: Operation not permitted\r\n");
  EXPECT_EQ(failures_.failed(), 1u);
  EXPECT_EQ(open_descriptors(), descriptors);
  failures_.say_summary();
  EXPECT_NE(errors_.contents().find("zelvo: 1 of 2 archives were not commented.\r\n"), std::string::npos);

  // Nothing of the failed run is left to be put back later: a second run
  // treats the file as it now is, cleared.
  runner_.during = nullptr;
  comment("ro.zip", run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME, "CMT.TXT");
  EXPECT_EQ(status_of("ro.zip").st_mode & 07777, 0644u);
  EXPECT_EQ(dosattrib("ro.zip"), "0x0");
  EXPECT_EQ(failures_.failed(), 1u);

  // A file that is no archive counts too, apart from the archives.
  make("plain.txt", "text");
  ASSERT_EQ(std::system(("chattr +i " + host("plain.txt")).c_str()), 0);
  const std::size_t start = errors_.contents().size();
  comment("plain.txt", run::OPT_PRESERVE_TIME, "CMT.TXT");
  std::system(("chattr -i " + host("plain.txt")).c_str());
  failures_.say_summary();
  EXPECT_EQ(errors_.contents().substr(start),
            "zelvo: c:\\plain.txt: cannot put back its time: Operation not permitted\r\n"
            "zelvo: 1 file was not done as asked.\r\n"
            "zelvo: 1 of 3 archives were not commented.\r\n");
  EXPECT_EQ(failures_.failed(), 2u);
}

// While another run holds the archive's lock, it replaces the archive (as
// arj does) with a file of other bits: the file that bears the name once the
// lock is free is treated as if the walk had just presented it.
TEST_F(CommentOneFile, AReplacementFoundOnceTheLockIsFreeIsTreatedAsJustPresented) {
  struct Case {
    const char* what;
    std::uint8_t flags;
    bool guarded;  // the guard passes it over
  };
  const Case cases[] = {
      {"hidden now, without /R", run::OPT_DELETE, true},
      {"hidden now, with /R /P", run::OPT_DELETE | run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME, false},
  };
  constexpr timespec kNewTime = {1300000000, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runner_.commands.clear();
    make("a.arj", "\x60\xea plain");
    const int other_run = ::open(host("a.arj").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(other_run, LOCK_EX), 0);
    std::thread replacer([&] {
      usleep(200'000);
      make("a.new", "\x60\xea replaced", 0444, "0x23");
      const timespec times[2] = {kNewTime, kNewTime};
      utimensat(AT_FDCWD, host("a.new").c_str(), times, 0);
      rename(host("a.new").c_str(), host("a.arj").c_str());
      close(other_run);
    });
    const std::size_t start = out_.stdout_copy.contents().size();
    comment("a.arj", c.flags);
    replacer.join();
    EXPECT_EQ(errors_.contents(), "");
    EXPECT_EQ(runner_.commands.size(), c.guarded ? 0u : 1u);
    EXPECT_EQ(out_.stdout_copy.contents().substr(start),
              c.guarded ? "NOT commenting file: c:\\a.arj.\r\n  File has attributes: read-only hidden \r\n" : "");
    // Its own bits and time, not those of the file it replaced.
    const struct stat st = status_of("a.arj");
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(dosattrib("a.arj"), "0x23");
    EXPECT_EQ(st.st_mtim.tv_nsec, kNewTime.tv_nsec);
  }
}

TEST_F(CommentOneFile, AVanishedFileIsPassedOver) {
  comment("gone.zip", run::OPT_ATTRIB_FILES | run::OPT_PRESERVE_TIME | run::OPT_DELETE);
  EXPECT_EQ(failures_.failed(), 0u);
  EXPECT_EQ(errors_.contents(), "");
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_EQ(out_.stdout_copy.contents(), "");
}

}  // namespace
