// zelvo --dry-run over a tree of real archives (Info-ZIP zip, Debian's
// arj): it says on standard error what the run would do with each file and
// ends with the run's status, and changes nothing at all, not even a change
// time; the bundled archivers check and write nothing, and nothing of the
// user's is run.
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"
#include "program_runner.h"
#include "replace/scratch_file.h"
#include "shell.h"

namespace {

using testing_support::lines_of;
using testing_support::quoted;
using testing_support::shell;

// What a dry run must keep of every entry below dir: its inode, mode,
// size, modification and change times, extended attributes' names and bytes.
std::map<std::string, std::string> kept(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    char xattrs[4096];
    const ssize_t n = llistxattr(entry.path().c_str(), xattrs, sizeof xattrs);
    all[entry.path().string()] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                                 std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_nsec) + " " +
                                 std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " " +
                                 std::string(xattrs, static_cast<std::size_t>(std::max<ssize_t>(n, 0))) +
                                 (S_ISREG(st.st_mode) ? testing_support::file_bytes(entry.path().string()) : "");
  }
  return all;
}

class DryRun : public testing_support::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    tree_.write("cmt.txt", "new comment");
    make_zip("d/change.zip");
    make_zip("d/same.zip", "new comment");
    make_arj("d/change.arj");
    make_zip("d/ro.zip");
    chmod(at("d/ro.zip").c_str(), 0444);
    tree_.write("d/broken.zip", "PK but no archive");
    tree_.write("d/notes.txt", "no archive\n");
    make_zip("d/locked.zip");
  }
};

TEST_F(DryRun, SaysWhatWouldBeDoneAndChangesNothing) {
  // A copy that a killed run left, noted on its archive: a real run would
  // remove it; a dry run leaves it.
  const std::string leftover = replace::random_scratch_name();
  tree_.write("d/" + leftover, "");
  chmod(at("d/" + leftover).c_str(), 0600);
  ASSERT_EQ(setxattr(at("d/change.arj").c_str(), replace::copy_name_attribute(), leftover.data(), leftover.size(), 0),
            0);
  // Another process holds one archive's lock.
  const int holder = open(at("d/locked.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> said;  // standard error, in order
  };
  const std::string guard = "zelvo: c:\\d\\ro.zip: would be passed over by the guard (read-only); /R treats it";
  const Case cases[] = {
      {{"--dry-run", "/F:CMT.TXT", "(C:\\D C:\\NONE)"},
       {"pkzip: c:\\d\\broken.zip: not a ZIP archive (no end record)",
        "zelvo: c:\\d\\broken.zip: the archiver command failed (status 1)", "zelvo: c:\\d\\change.arj: would be commented",
        "zelvo: c:\\d\\change.zip: would be commented", "zelvo: c:\\d\\locked.zip: locked by another process",
        "zelvo: c:\\d\\notes.txt: not an archive: nothing would be run for it", guard,
        "zelvo: c:\\d\\same.zip: comment already the one asked for: it would be left as it is",
        "zelvo: 2 of 5 archives would not be commented.", "zelvo: 1 list entry was passed over."}},
      {{"--dry-run", "--summary", "/F:CMT.TXT", "/R", "/P", "(C:\\D)"},
       {"pkzip: c:\\d\\broken.zip: not a ZIP archive (no end record)",
        "zelvo: c:\\d\\broken.zip: the archiver command failed (status 1)", "zelvo: c:\\d\\change.arj: would be commented",
        "zelvo: c:\\d\\change.zip: would be commented", "zelvo: c:\\d\\locked.zip: locked by another process",
        "zelvo: c:\\d\\notes.txt: not an archive: nothing would be run for it",
        "zelvo: c:\\d\\ro.zip: would be commented, its attributes cleared and put back",
        "zelvo: c:\\d\\same.zip: comment already the one asked for: it would be left as it is",
        "zelvo: a dry run: 3 archives would be commented, 1 already the same, 2 would not be commented; 0 files would "
        "be passed over by the guard; 0 list entries would be passed over."}},
  };
  const auto before = kept(at("d"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto run = zelvo(c.args);
    EXPECT_EQ(run.status, 4);
    std::vector<std::string> said = lines_of(run.stderr_bytes);
    std::sort(said.begin(), said.end() - (c.args[1] == "--summary" ? 1 : 2));
    EXPECT_EQ(said, c.said) << run.stderr_bytes;
    EXPECT_EQ(kept(at("d")), before);
  }
  close(holder);

  // The real run does what the dry run said, with the same status.
  auto real = zelvo({"/F:CMT.TXT", "(C:\\D C:\\NONE)"});
  EXPECT_EQ(real.status, 4);
  EXPECT_EQ(zip_comment("d/change.zip"), "new comment");
  EXPECT_NE(arj_comment("d/change.arj").find("new comment"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(at("d/" + leftover)));
}

// With an interpreter of the user's own, nothing is run, and the dry run
// says so; the bundled interpreter in a dry run runs no program that is
// not a bundled archiver.
TEST_F(DryRun, RunsNothingOfTheUsers) {
  tree_.write("rec/log", "");
  tree_.write("rec/interp", "#!/bin/sh\necho \"$@\" >> " + quoted(at("rec/log")) + "\n");
  chmod(at("rec/interp").c_str(), 0755);
  const auto before = kept(at("d"));
  auto run = zelvo({"--dry-run", "/F:CMT.TXT", "(C:\\D)"}, {"COMSPEC=" + at("rec/interp")});
  EXPECT_EQ(testing_support::file_bytes(at("rec/log")), "");
  EXPECT_NE(run.stderr_bytes.find("zelvo: c:\\d\\change.zip: would be handed to the archiver through COMSPEC's "
                                  "interpreter " + at("rec/interp") + ", which a dry run does not run"),
            std::string::npos)
      << run.stderr_bytes;
  EXPECT_EQ(kept(at("d")), before);

  int status = -1;
  const std::string said = shell("cd " + quoted(tree_.path()) + " && ZELVO_DRY_RUN=1 ZELVO_DRIVES=C=" +
                                     quoted(tree_.path()) + " " + quoted(testing_support::bin_dir() + "/command") +
                                     " /c 'touch c:\\made' 2>&1",
                                 &status, true);
  EXPECT_NE(status, 0);
  EXPECT_NE(said.find("not run in a dry run: touch is not a bundled archiver"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(at("made")));
}

}  // namespace
