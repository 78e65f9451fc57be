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
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "program_runner.h"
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

}  // namespace
