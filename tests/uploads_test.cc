// A root run over a directory that an uploader (an unprivileged user,
// nobody) owns and fills: an archive that he is still writing is left
// alone and nothing of his upload is lost, also when he opens it while arj
// copies it; an archive that he made sparse is copied with its holes; and
// no copy takes room that the file system keeps back for root.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "arj/arj_test_support.h"
#include "files.h"
#include "lock_holder.h"
#include "program_runner.h"
#include "scratch_mount.h"
#include "shell.h"

namespace {

using testing_support::file_bytes;
using testing_support::kNobody;
// One shell word (std::quoted would be found by ADL otherwise).
std::string q(const std::string& text) { return testing_support::quoted(text); }
using testing_support::shell;

constexpr const char* kComment = "Comment from the uploads test\r\n";
// Guards against a hang: not a speed goal.
constexpr unsigned kHangGuardSeconds = 60;

class Uploads : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the run is root's, the uploads another user's";
    ASSERT_EQ(access("/usr/bin/arj", X_OK), 0) << "Debian's arj is needed";
    use(tree_.path());
  }

  // Makes root (C:) the tree: CMT.TXT, src/ with the archives as Debian's
  // arj and Info-ZIP zip make them, and up/, the uploader's.
  void use(const std::string& root) {
    root_ = root;
    chmod(root_.c_str(), 0755);
    write("CMT.TXT", kComment);
    write("src/member.bin", testing_support::noise(1 << 20));
    ASSERT_EQ(shell("cd " + q(at("src")) + " && /usr/bin/arj a -y -m0 whole.arj member.bin >/dev/null && "
                    "zip -q -X -0 whole.zip member.bin; echo $?"),
              "0\n");
    std::filesystem::create_directories(at("up"));
    ASSERT_EQ(chown(at("up").c_str(), kNobody, kNobody), 0);
  }

  std::string at(const std::string& relative) const { return root_ + "/" + relative; }
  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
    int fd = open(at(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << relative;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  // Shell text run as the uploader in up/; its output, status in *status.
  std::string as_uploader(const std::string& text, int* status = nullptr) const {
    return shell("cd " + q(at("up")) + " && " + uploader_sh(text), status, true);
  }

  // The shell words that run text as the uploader.
  static std::string uploader_sh(const std::string& text) {
    return "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
           " --clear-groups sh -c " + q(text);
  }

  testing_support::ProgramRun zelvo() const {
    testing_support::Inherited inherited;
    inherited.alarm_seconds = kHangGuardSeconds;
    return testing_support::run_program_binary("zelvo", {"/F:C:\\CMT.TXT", "(C:\\UP)"}, testing_support::Stdout::kFile,
                                               root_, {"ZELVO_DRIVES=C=" + root_}, inherited);
  }

  std::string comment_of(const std::string& relative) const {
    if (relative.ends_with(".ARJ")) return arj_testing::split_main_header(file_bytes(at(relative))).comment;
    return shell("unzip -z " + q(at(relative)) + " | tail -n +2");
  }

  testing_support::TempTree tree_;
  std::string root_;
};

// The uploader has U.ARJ and U.ZIP open for writing, half written: the run
// leaves both alone and names them; once he has finished, the next run
// comments them, and every byte of the upload is there.
TEST_F(Uploads, AnUploadInProgressIsLeftAloneUntilItIsDone) {
  const std::string arj = file_bytes(at("src/whole.arj"));
  const std::string zip = file_bytes(at("src/whole.zip"));
  write("src/arj.1", arj.substr(0, arj.size() / 2));
  write("src/arj.2", arj.substr(arj.size() / 2));
  // A ZIP archive with a ZIP archive to follow: readers take either.
  write("src/zip.2", zip);
  // The uploader writes the first parts, says so, and waits to be told to
  // go on.
  const std::string go = at("up/go");
  const std::string script = "exec 3>>U.ARJ 4>>U.ZIP; cat ../src/arj.1 >&3; cat ../src/whole.zip >&4; : >ready; "
                             "while [ ! -e go ]; do sleep 0.01; done; cat ../src/arj.2 >&3; cat ../src/zip.2 >&4; "
                             "exec 3>&- 4>&-; rm go ready; : >done";
  shell("cd " + q(at("up")) + " && " + uploader_sh(script) + " >/dev/null 2>&1 &");
  for (int i = 0; i < 3000 && access(at("up/ready").c_str(), F_OK) != 0; ++i) usleep(10000);
  ASSERT_EQ(access(at("up/ready").c_str(), F_OK), 0) << "the uploader never started";
  const std::string half_arj = file_bytes(at("up/U.ARJ"));
  const std::string half_zip = file_bytes(at("up/U.ZIP"));

  testing_support::ProgramRun run = zelvo();
  EXPECT_EQ(run.status, 4);
  for (const char* said : {"arj: c:\\up\\u.arj: in use: another process has it open for writing\r\n",
                           "pkzip: c:\\up\\u.zip: in use: another process has it open for writing\r\n"})
    EXPECT_NE(run.stderr_bytes.find(said), std::string::npos) << said << " not in:\n" << run.stderr_bytes;
  EXPECT_TRUE(file_bytes(at("up/U.ARJ")) == half_arj);
  EXPECT_TRUE(file_bytes(at("up/U.ZIP")) == half_zip);

  ASSERT_EQ(as_uploader(": >go"), "");
  for (int i = 0; i < 3000 && access(at("up/done").c_str(), F_OK) != 0; ++i) usleep(10000);
  ASSERT_EQ(access(at("up/done").c_str(), F_OK), 0) << "the uploader never finished";
  unlink(at("up/done").c_str());
  ASSERT_TRUE(file_bytes(at("up/U.ARJ")) == arj);
  run = zelvo();
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_EQ(comment_of("up/U.ARJ"), kComment);
  EXPECT_TRUE(arj_testing::split_main_header(file_bytes(at("up/U.ARJ"))).after ==
              arj_testing::split_main_header(arj).after);
  const std::string zip_now = file_bytes(at("up/U.ZIP"));
  EXPECT_TRUE(zip_now.substr(0, 2 * zip.size() - 2) == (zip + zip).substr(0, 2 * zip.size() - 2));
  EXPECT_EQ(comment_of("up/U.ZIP"), "Comment from the uploads test\n");
}

// The uploader opens the archive to append to it while arj copies it (an
// injected pause holds arj in the copy): his open waits until arj gives
// the copy up, and what he appends is in the archive that the name bears.
TEST_F(Uploads, AWriterWhoOpensDuringTheCopyLosesNothing) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  const std::string arj = file_bytes(at("src/whole.arj"));
  write("up/U.ARJ", arj);
  ASSERT_EQ(chown(at("up/U.ARJ").c_str(), kNobody, kNobody), 0);
  shell("cd " + q(root_) + " && (ZELVO_DRIVES=C=" + q(root_) +
        " ASAN_OPTIONS=detect_leaks=0 strace -qqq -o /dev/null -e inject=copy_file_range:delay_enter=1500000 " +
        q(testing_support::bin_dir() + "/arj") + " c 'C:\\UP\\U.ARJ' '-zC:\\CMT.TXT' >arj.out 2>&1; echo $? >arj.status) >/dev/null 2>&1 &");
  // arj holds its lease on the archive (its line in /proc/locks ends in
  // "MAJOR:MINOR:INODE 0 EOF") while it copies.
  struct stat archive;
  ASSERT_EQ(stat(at("up/U.ARJ").c_str(), &archive), 0);
  const std::string inode = ":" + std::to_string(archive.st_ino) + " ";
  auto leased_now = [&] {
    const std::string locks = file_bytes("/proc/locks");
    for (std::size_t at = 0, end; at < locks.size(); at = end + 1) {
      end = locks.find('\n', at);
      const std::string line = locks.substr(at, end - at);
      if (line.find("LEASE") != std::string::npos && line.find(inode) != std::string::npos) return true;
      if (end == std::string::npos) break;
    }
    return false;
  };
  bool leased = false;
  for (int i = 0; i < 1000 && !leased; ++i) {
    leased = leased_now();
    if (!leased) usleep(10000);
  }
  ASSERT_TRUE(leased) << "arj took no lease: " << file_bytes(at("arj.out"));
  EXPECT_EQ(as_uploader("printf 'the rest of the upload' >>U.ARJ; echo $?"), "0\n");
  for (int i = 0; i < 3000 && file_bytes(at("arj.status")).empty(); ++i) usleep(10000);
  EXPECT_EQ(file_bytes(at("arj.status")), "1\n");
  EXPECT_EQ(file_bytes(at("arj.out")), "arj: C:\\UP\\U.ARJ: in use: another process has it open for writing\r\n");
  EXPECT_TRUE(file_bytes(at("up/U.ARJ")) == arj + "the rest of the upload");
  EXPECT_EQ(testing_support::directory_names(at("up")), (std::set<std::string>{".", "..", "U.ARJ"}));
}

// A run by the archive's owner himself, not root: a lease is his to take,
// so he is told of a writer who only holds the file open, and nothing he
// writes later is lost.
TEST_F(Uploads, TheOwnersOwnRunIsToldOfAnUploadToo) {
  const std::string arj = file_bytes(at("src/whole.arj"));
  write("up/U.ARJ", arj);
  ASSERT_EQ(chown(at("up/U.ARJ").c_str(), kNobody, kNobody), 0);
  chmod(at("up").c_str(), 0777);
  shell("cd " + q(at("up")) + " && (" +
        uploader_sh("exec 3>>U.ARJ; : >ready; while [ ! -e go ]; do sleep 0.01; done; printf later >&3") + "; : >" +
        q(at("up/done")) + ") >/dev/null 2>&1 &");
  for (int i = 0; i < 1000 && access(at("up/ready").c_str(), F_OK) != 0; ++i) usleep(10000);
  ASSERT_EQ(access(at("up/ready").c_str(), F_OK), 0) << "the uploader never started";
  // His own copy of arj: the build tree may lie where he cannot reach it
  // (a checkout in a directory of mode 0700).
  std::filesystem::copy_file(testing_support::bin_dir() + "/arj", at("arj"));
  ASSERT_EQ(chmod(at("arj").c_str(), 0755), 0);
  int status = -1;
  const std::string said =
      as_uploader("ZELVO_DRIVES=C=" + root_ + " " + q(at("arj")) + " c 'C:\\UP\\U.ARJ' '-zC:\\CMT.TXT'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said, "arj: C:\\UP\\U.ARJ: in use: another process has it open for writing\r\n");
  write("up/go", "");
  for (int i = 0; i < 1000 && access(at("up/done").c_str(), F_OK) != 0; ++i) usleep(10000);
  EXPECT_TRUE(file_bytes(at("up/U.ARJ")) == arj + "later");
}

// On a small ext4 file system: a 1 MiB ARJ that the uploader made sparse to
// the size of all the free space is commented, holes kept, taking no room;
// an archive whose copy fits only in the blocks kept back for root is
// passed over with "no room", whoever runs.
TEST_F(Uploads, ASparseArchiveKeepsItsHolesAndNoCopyTakesTheReserve) {
  testing_support::ScratchMount fs(testing_support::ScratchKind::kWholeSecondExt4);
  if (!fs.mounted()) GTEST_SKIP() << fs.reason();
  use(fs.path());
  auto free_blocks = [&](bool for_users) {
    struct statvfs v;
    EXPECT_EQ(statvfs(root_.c_str(), &v), 0);
    return static_cast<std::uint64_t>(for_users ? v.f_bavail : v.f_bfree) * v.f_frsize;
  };
  ASSERT_GT(free_blocks(false), free_blocks(true)) << "no blocks kept back for root";

  const std::string arj = file_bytes(at("src/whole.arj"));
  const std::uint64_t apparent = free_blocks(false);
  EXPECT_EQ(as_uploader("cp ../src/whole.arj S.ARJ && truncate -s " + std::to_string(apparent) + " S.ARJ; echo $?"),
            "0\n");
  const std::uint64_t free_before = free_blocks(false);
  testing_support::ProgramRun run = zelvo();
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_EQ(comment_of("up/S.ARJ"), kComment);
  struct stat st;
  ASSERT_EQ(stat(at("up/S.ARJ").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size),
            apparent + std::string(kComment).size() - arj_testing::split_main_header(arj).comment.size());
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 2 * arj.size());
  EXPECT_GT(free_blocks(false) + 2 * arj.size(), free_before);
  const std::string now = file_bytes(at("up/S.ARJ"));
  const std::string after = arj_testing::split_main_header(arj).after;
  const std::string now_after = arj_testing::split_main_header(now).after;
  EXPECT_TRUE(now_after.substr(0, after.size()) == after);
  EXPECT_EQ(now_after.find_first_not_of('\0', after.size()), std::string::npos);
  ASSERT_EQ(unlink(at("up/S.ARJ").c_str()), 0);

  // B.ARJ (1 MiB), then the uploader fills the disk for users up to half
  // of it: its copy would fit only into root's reserve.
  const std::uint64_t filler = free_blocks(true) - arj.size() - arj.size() / 2;
  EXPECT_EQ(as_uploader("cp ../src/whole.arj B.ARJ && head -c " + std::to_string(filler) +
                        " /dev/zero >filler; echo $?"),
            "0\n");
  ASSERT_LT(free_blocks(true), arj.size());
  ASSERT_GT(free_blocks(false), arj.size() + 64 * 1024);
  run = zelvo();
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.stderr_bytes.find("arj: c:\\up\\b.arj: no room for the new archive: No space left on device\r\n"),
            std::string::npos)
      << run.stderr_bytes;
  EXPECT_TRUE(file_bytes(at("up/B.ARJ")) == arj);
}

}  // namespace
