// The archivers and the whole job on a real full file system: a 2 MiB tmpfs
// filled to the last byte. Needs root and a mount; skipped where either is
// missing (containers often forbid mount).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "lock_holder.h"
#include "program_runner.h"
#include "scratch_mount.h"
#include "shell.h"

namespace {

using testing_support::directory_names;
using testing_support::file_bytes;
using testing_support::noise;
// One shell word (std::quoted would be found by ADL otherwise).
std::string q(const std::string& text) { return testing_support::quoted(text); }
using testing_support::shell;
using testing_support::TempTree;

class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    disk_ = tree_.path() + "/disk";
    std::filesystem::create_directory(disk_);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;

    // The archives are made beside the disk and copied onto it. The ZIP
    // archive (stored, so its size follows the member's) ends on a page
    // boundary, so that a longer comment needs a page the full disk lacks.
    tree_.write("src/old.txt", "old comment\n");
    tree_.write("cmt/CMT.TXT", std::string(2000, 'n') + "\r\n");
    const std::string bin = testing_support::bin_dir();
    int status = -1;
    std::string out;
    for (std::size_t member = 300'000, slack = 1; slack != 0;) {
      tree_.write("src/member.bin", noise(member));
      out = shell("cd " + q(tree_.path()) + " && rm -f a.zip && (cd src && zip -q -X -0 ../a.zip member.bin)" +
                      " && ZELVO_DRIVES=C=" + q(tree_.path()) + " " + q(bin + "/pkzip") + " -z 'C:\\A.ZIP' <src/old.txt",
                  &status, true);
      ASSERT_EQ(status, 0) << out;
      slack = (4096 - file_bytes(tree_.path() + "/a.zip").size() % 4096) % 4096;
      member += slack;
    }
    out = shell("cd " + q(tree_.path() + "/src") +
                    " && /usr/bin/arj a -y ../a.arj member.bin >/dev/null"
                    " && /usr/bin/arj c ../a.arj -zold.txt -y >/dev/null && cp ../a.zip ../a.arj " + q(disk_),
                &status, true);
    ASSERT_EQ(status, 0) << out;
    fill();
    zip_ = file_bytes(disk_ + "/a.zip");
    arj_ = file_bytes(disk_ + "/a.arj");
    names_ = directory_names(disk_);
  }

  void TearDown() override {
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
  }

  // Writes a file until not one more byte fits.
  void fill() const {
    int fd = open((disk_ + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(65536, 'f');
    for (std::size_t size : {std::size_t{65536}, std::size_t{4096}, std::size_t{1}}) {
      ssize_t n;
      while ((n = write(fd, chunk.data(), size)) > 0) {
      }
      ASSERT_EQ(n, -1);
      ASSERT_EQ(errno, ENOSPC);
    }
    close(fd);
  }

  // Runs a shell command with C: on the disk and D: on the comment's tree;
  // its exit status, with standard error in err.
  int run(const std::string& command, std::string& err) const {
    int status = -1;
    err = shell("cd " + q(disk_) + " && ZELVO_DRIVES=" + q("C=" + disk_ + ";D=" + tree_.path() + "/cmt") +
                    " " + command + " 2>&1 >/dev/null",
                &status);
    return status;
  }

  void expect_untouched() const {
    EXPECT_TRUE(file_bytes(disk_ + "/a.zip") == zip_) << "a.zip changed";
    EXPECT_TRUE(file_bytes(disk_ + "/a.arj") == arj_) << "a.arj changed";
    EXPECT_EQ(directory_names(disk_), names_);
  }

  TempTree tree_;
  std::string disk_;
  bool mounted_ = false;
  std::string zip_, arj_;
  std::set<std::string> names_;
};

TEST_F(FullDisk, ArchiversFailCleanly) {
  struct Case {
    const char* command;
    const char* message;
  };
  const std::string bin = testing_support::bin_dir();
  const Case cases[] = {
      {"pkzip -z 'C:\\A.ZIP' <D:/CMT.TXT", "pkzip: C:\\A.ZIP: no room for the new archive: No space left on device"},
      {"arj c 'C:\\A.ARJ' '-zD:\\CMT.TXT'", "arj: C:\\A.ARJ: no room for the new archive: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string command = q(bin + "/") + c.command;
    // The shell reads pkzip's standard input from the host file.
    if (std::string(c.command).starts_with("pkzip"))
      command = command.replace(command.find("D:/CMT.TXT"), 10, q(tree_.path() + "/cmt/CMT.TXT"));
    std::string err;
    EXPECT_NE(run(command, err), 0);
    EXPECT_EQ(err, std::string(c.message) + "\r\n");
    expect_untouched();
  }
}

TEST_F(FullDisk, JobEndsWithStatus4) {
  auto run = testing_support::run_program_binary(
      "zelvo", {"/M", "/F:D:\\CMT.TXT", "(C:\\)"}, testing_support::Stdout::kPipe, disk_,
      {"ZELVO_DRIVES=C=" + disk_ + ";D=" + tree_.path() + "/cmt"});
  EXPECT_EQ(run.status, 4) << run.stdout_bytes << run.stderr_bytes;
  EXPECT_NE(run.stdout_bytes.find("c:\\a.zip"), std::string::npos) << run.stdout_bytes;
  EXPECT_NE(run.stdout_bytes.find("c:\\a.arj"), std::string::npos) << run.stdout_bytes;
  EXPECT_NE(run.stderr_bytes.find("No space left on device"), std::string::npos) << run.stderr_bytes;
  expect_untouched();
}

// With only root's reserve left, neither archiver grows an archive into it,
// whether it would write it anew (a small ZIP, an ARJ) or change it in
// place (a ZIP over the copy limit, whose new comment needs one more block).
TEST(ReserveLeft, NeitherArchiverTakesRootsReserve) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system with a reserve";
  testing_support::ScratchMount disk(testing_support::ScratchKind::kReservedExt4);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  TempTree tree;
  const std::string bin = testing_support::bin_dir();
  const std::string comment = std::string(500, 'c') + "\r\n";
  tree.write("CMT.TXT", comment);
  // A stored ZIP of 3 MiB that ends 96 bytes short of a block, so that the
  // longer comment needs one more.
  std::size_t member = 3u << 20;
  for (int round = 0; round < 2; ++round) {
    tree.write("src/big.bin", std::string(member, 'b'));
    ASSERT_EQ(shell("cd " + q(tree.path()) + "/src && rm -f big.zip && zip -q -X -0 big.zip big.bin; echo $?"), "0\n");
    const std::size_t size = file_bytes(tree.path() + "/src/big.zip").size();
    member += (4000 + 4096 - size % 4096) % 4096;
  }
  ASSERT_EQ(file_bytes(tree.path() + "/src/big.zip").size() % 4096, 4000u);
  tree.write("src/small.bin", noise(20000));
  ASSERT_EQ(shell("cd " + q(tree.path()) + "/src && zip -q -X small.zip small.bin && /usr/bin/arj a -y a.arj small.bin" +
                  " >/dev/null; echo $?"),
            "0\n");
  for (const char* name : {"big.zip", "small.zip", "a.arj"}) {
    std::filesystem::copy_file(tree.path() + "/src/" + name, disk.path() + "/" + name);
    ASSERT_EQ(chown((disk.path() + "/" + name).c_str(), testing_support::kNobody, testing_support::kNobody), 0);
  }
  // Everything but the reserve taken.
  struct statvfs fs;
  ASSERT_EQ(statvfs(disk.path().c_str(), &fs), 0);
  const int filler = open((disk.path() + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(filler, 0);
  ASSERT_EQ(posix_fallocate(filler, 0, static_cast<off_t>(fs.f_bavail * fs.f_frsize)), 0);
  close(filler);
  ASSERT_EQ(statvfs(disk.path().c_str(), &fs), 0);
  ASSERT_EQ(fs.f_bavail, 0u);
  ASSERT_GT(fs.f_bfree, 16u);

  struct Case {
    const char* command;
    const char* said;
  };
  const Case cases[] = {
      {"pkzip -z 'C:\\BIG.ZIP' <D:/CMT.TXT", "pkzip: C:\\BIG.ZIP: no room for the new comment: No space left on device"},
      {"pkzip -z 'C:\\SMALL.ZIP' <D:/CMT.TXT", "pkzip: C:\\SMALL.ZIP: no room for the new archive: No space left on device"},
      {"arj c 'C:\\A.ARJ' '-zD:\\CMT.TXT'", "arj: C:\\A.ARJ: no room for the new archive: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string command = c.command;
    if (command.starts_with("pkzip")) command.replace(command.find("D:/"), 3, q(tree.path()) + "/");
    const std::string before = file_bytes(disk.path() + "/" + (command.find("BIG") != std::string::npos     ? "big.zip"
                                                               : command.find("SMALL") != std::string::npos ? "small.zip"
                                                                                                            : "a.arj"));
    int status = -1;
    const std::string said = shell("cd " + q(tree.path()) + " && ZELVO_DRIVES=" + q("C=" + disk.path() + ";D=" + tree.path()) +
                                       " " + q(bin) + "/" + command + " 2>&1",
                                   &status, true);
    EXPECT_NE(status, 0);
    EXPECT_EQ(said, std::string(c.said) + "\r\n");
    const std::string after = file_bytes(disk.path() + "/" + (command.find("BIG") != std::string::npos     ? "big.zip"
                                                              : command.find("SMALL") != std::string::npos ? "small.zip"
                                                                                                           : "a.arj"));
    EXPECT_TRUE(after == before);
  }
  EXPECT_EQ(directory_names(disk.path()),
            (std::set<std::string>{".", "..", "lost+found", "filler", "big.zip", "small.zip", "a.arj"}));
}

}  // namespace
