// The layer and the whole job on file systems unlike the usual one: ramfs,
// which keeps no extended attributes, and ext4 with whole-second time
// stamps. Each is mounted for the test; without root the tests skip.
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "program_runner.h"
#include "scratch_mount.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::run_program_binary;
using testing_support::ScratchKind;
using testing_support::ScratchMount;
using testing_support::shell;
using testing_support::Stdout;

// Holds the permission, set-id and sticky bits without the file type. The struct is zeroed first,
// so a path that cannot be read gives 0, which matches none of the modes expected below.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A read-only ZIP archive made by Info-ZIP zip, with an old comment.
void make_read_only_zip(const std::string& dir, const std::string& name) {
  // The name goes into the command unquoted, so it must be a plain shell word. The chmod comes
  // last, after zip has written the archive a second time to add the comment.
  shell("mkdir -p " + quoted(dir) + " && cd " + quoted(dir) + " && echo member > m.txt && zip -q -X " + name +
        " m.txt && echo old | zip -q -z " + name + " && rm m.txt && chmod 444 " + name);
}

TEST(NoExtendedAttributes, TheModePartOfAChangeAppliesAndTheRestFailsCleanly) {
  ScratchMount fs(ScratchKind::kRamfs);
  if (!fs.mounted()) GTEST_SKIP() << fs.reason();
  make_read_only_zip(fs.path() + "/dl", "ro.zip");
  const std::string file = fs.path() + "/dl/ro.zip";
  dos::HostServices dos({{'C', fs.path()}}, fs.path());
  unsigned bits = 0;
  // With no attribute stored, the mode 0444 alone reads as read-only, and the archive bit is
  // reported as set.
  ASSERT_TRUE(dos.get_attributes("c:\\dl\\ro.zip", bits));
  EXPECT_EQ(bits, unsigned{dos::ATTR_READONLY | dos::ATTR_ARCHIVE});
  struct Case {
    unsigned set;
    bool succeeds;  // false where a bit needs the extended attribute
    mode_t mode;
    unsigned read_back;
  } cases[] = {
      {0, false, 0644, dos::ATTR_ARCHIVE},
      {dos::ATTR_READONLY | dos::ATTR_ARCHIVE, true, 0444, dos::ATTR_READONLY | dos::ATTR_ARCHIVE},
      {dos::ATTR_ARCHIVE, true, 0644, dos::ATTR_ARCHIVE},
      {dos::ATTR_HIDDEN | dos::ATTR_READONLY | dos::ATTR_ARCHIVE, false, 0444,
       dos::ATTR_READONLY | dos::ATTR_ARCHIVE},
  };
  // The cases run in order on one file, each starting from the mode the last one left. Setting 0
  // returns false because a cleared archive bit cannot be stored, yet the mode still goes from
  // 0444 to 0644. In the last case the hidden bit is what fails, while read-only still takes the
  // mode from 0644 back to 0444.
  for (const Case& c : cases) {
    EXPECT_EQ(dos.set_attributes("c:\\dl\\ro.zip", c.set), c.succeeds) << c.set;
    EXPECT_EQ(mode_of(file), c.mode) << c.set;
    ASSERT_TRUE(dos.get_attributes("c:\\dl\\ro.zip", bits));
    EXPECT_EQ(bits, c.read_back) << c.set;
  }
}

TEST(NoExtendedAttributes, ReadOnlyArchivesAreCommentedAndMadeReadOnlyAgain) {
  ScratchMount fs(ScratchKind::kRamfs);
  if (!fs.mounted()) GTEST_SKIP() << fs.reason();
  make_read_only_zip(fs.path() + "/dl", "ro.zip");
  shell("printf 'new comment' > " + quoted(fs.path() + "/cmt.txt"));
  const std::string file = fs.path() + "/dl/ro.zip";
  // Taken before the run, so that the time stamp can be compared to the nanosecond after the
  // archive has been changed.
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  auto run = run_program_binary("zelvo", {"/F:C:\\CMT.TXT", "/R", "/P", "(C:\\DL)"}, Stdout::kFile, fs.path(),
                                {"ZELVO_DRIVES=C=" + fs.path()});
  EXPECT_EQ(run.status, 0) << run.stdout_bytes << run.stderr_bytes;
  // Python's zipfile reads the comment back, independently of the programs under test; print adds
  // the final newline.
  EXPECT_EQ(shell("python3 -c 'import sys,zipfile; print(zipfile.ZipFile(sys.argv[1]).comment.decode())' " +
                  quoted(file)),
            "new comment\n");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0444u);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
