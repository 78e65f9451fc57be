// An uploader who opens a large archive to append to it while arj copies
// it is not held up for the whole copy. arj holds a read lease on the
// archive while it makes its copy; his open breaks the lease and waits
// until arj gives it back. arj looks at the lease between parts of the
// copy and gives the copy up at once, so the wait is one part's, not the
// whole copy's; it is judged against an arj run on the same archive that
// no one contests, timed in the same test. The archive is 768 MiB of
// noise, stored, so that its copy takes a while.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "arj/arj_test_support.h"
#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;

constexpr std::uint64_t kArchiveMiB = 768;
// Written by arj before the writer comes: the copy is under way.
constexpr std::uint64_t kCopyBegun = 16u << 20;
// Guards against a hang, not speed goals.
constexpr unsigned kHangGuardSeconds = 120;
constexpr auto kWaitDeadline = std::chrono::seconds(60);
const std::string kAppended = "the rest of the upload";

// Bytes that a process has written so far (/proc/PID/io: write calls and
// in-kernel copies alike); -1 when it cannot be read.
long long written_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("wchar: ")) return std::stoll(line.substr(7));
  return -1;
}

// Whether the child pid has ended; it is left to be waited for.
bool ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// In a child: opens path to append to it, as an uploader does, and appends
// kAppended. How long the open took, or a negative value when it failed
// or did not come back within the deadline.
std::chrono::nanoseconds timed_append(const std::string& path) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::chrono::nanoseconds(-1);
  const pid_t pid = fork();
  if (pid == 0) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::int64_t took = (std::chrono::steady_clock::now() - start).count();
    const bool appended = fd >= 0 && write(fd, kAppended.data(), kAppended.size()) ==
                                         static_cast<ssize_t>(kAppended.size());
    const std::int64_t said = appended && close(fd) == 0 ? took : -1;
    _exit(write(fds[1], &said, sizeof said) == sizeof said ? 0 : 1);
  }
  close(fds[1]);
  std::int64_t took = -1;
  pollfd ready{fds[0], POLLIN, 0};
  const int waited_ms = static_cast<int>(std::chrono::milliseconds(kWaitDeadline).count());
  if (pid > 0 && (poll(&ready, 1, waited_ms) != 1 || read(fds[0], &took, sizeof took) != sizeof took)) took = -1;
  close(fds[0]);
  if (pid > 0) {
    if (took < 0) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return std::chrono::nanoseconds(took);
}

class LongCopy : public testing::Test {
 protected:
  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  // arj c on the archive with a new comment, C: the tree; meanwhile is
  // called with its pid while it runs.
  testing_support::ProgramRun arj(const std::string& comment, const std::function<void(pid_t)>& meanwhile = {}) {
    tree_.write("CMT.TXT", comment);
    testing_support::Inherited inherited;
    inherited.alarm_seconds = kHangGuardSeconds;
    inherited.meanwhile = meanwhile;
    return testing_support::run_program_binary("arj", {"c", "C:\\DL\\BIG.ARJ", "-zC:\\CMT.TXT"},
                                               testing_support::Stdout::kFile, tree_.path(),
                                               {"ZELVO_DRIVES=C=" + tree_.path()}, inherited);
  }

  // The comment in the archive's main header, read from its first bytes.
  std::string comment() const {
    std::ifstream in(at("dl/big.arj"), std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return arj_testing::split_main_header(head).comment;
  }

  // The CRC and length that cksum gives for the archive's first size bytes.
  std::string cksum_of_first(std::uint64_t size) const {
    return shell("head -c " + std::to_string(size) + " " + quoted(at("dl/big.arj")) + " | cksum");
  }

  testing_support::TempTree tree_;
};

TEST_F(LongCopy, AWriterWhoOpensDuringTheCopyIsNotHeldUpForAllOfIt) {
  ASSERT_EQ(access("/usr/bin/arj", X_OK), 0) << "Debian's arj is needed";
  // The noise and the archive made of it, then the archive and its copy.
  constexpr std::uint64_t kNeeded = (3 * kArchiveMiB + 256) << 20;
  struct statvfs fs;
  ASSERT_EQ(statvfs(tree_.path().c_str(), &fs), 0);
  if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < kNeeded)
    GTEST_SKIP() << "needs " << (kNeeded >> 20) << " MiB free in " << tree_.path();
  {
    tree_.write("probe", "");
    const int fd = open(at("probe").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool leased = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    const int error = errno;
    close(fd);
    if (!leased) GTEST_SKIP() << "no read lease on the test tree's file system: " << std::strerror(error);
  }
  int status = -1;
  const std::string made = shell("mkdir -p " + quoted(at("dl")) + " && cd " + quoted(at("dl")) +
                                     " && head -c " + std::to_string(kArchiveMiB << 20) +
                                     " /dev/urandom >big.bin && timeout -s KILL 300 /usr/bin/arj a -y -m0 big.arj big.bin </dev/null"
                                     " && rm big.bin",
                                 &status, true);
  ASSERT_EQ(status, 0) << made;

  // Uncontested: the whole copy, the sync of it and the rename.
  const auto start = std::chrono::steady_clock::now();
  const testing_support::ProgramRun alone = arj("comment of the run alone\r\n");
  const auto whole_run = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(alone.status, 0) << alone.stdout_bytes << alone.stderr_bytes;
  ASSERT_EQ(comment(), "comment of the run alone\r\n");

  struct stat before;
  ASSERT_EQ(stat(at("dl/big.arj").c_str(), &before), 0);
  const auto size = static_cast<std::uint64_t>(before.st_size);
  const std::string crc_before = cksum_of_first(size);
  long long written_when_opened = -1;
  std::chrono::nanoseconds open_took{-1};
  const testing_support::ProgramRun contested = arj("comment of the contested run\r\n", [&](pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + kWaitDeadline;
    while (!ended(pid) && std::chrono::steady_clock::now() < until &&
           (written_when_opened = written_by(pid)) < static_cast<long long>(kCopyBegun))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (written_when_opened >= static_cast<long long>(kCopyBegun) && !ended(pid))
      open_took = timed_append(at("dl/big.arj"));
  });
  ASSERT_GE(written_when_opened, static_cast<long long>(kCopyBegun))
      << "arj's copy was never seen under way: " << contested.stderr_bytes;
  ASSERT_GE(open_took.count(), 0) << "the writer's open failed or never came back";
  EXPECT_LT(static_cast<std::uint64_t>(written_when_opened), size / 2)
      << "the copy was nearly done when the writer came";
  EXPECT_LT(open_took, whole_run / 2) << "the writer's open waited "
                                      << std::chrono::duration<double>(open_took).count() << " s, a run alone took "
                                      << std::chrono::duration<double>(whole_run).count() << " s";

  EXPECT_NE(contested.status, 0);
  EXPECT_NE(contested.stderr_bytes.find("in use"), std::string::npos) << contested.stderr_bytes;
  // The archive as it was, with what the writer appended.
  struct stat after;
  ASSERT_EQ(stat(at("dl/big.arj").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(static_cast<std::uint64_t>(after.st_size), size + kAppended.size());
  EXPECT_EQ(cksum_of_first(size), crc_before);
  EXPECT_EQ(shell("tail -c " + std::to_string(kAppended.size()) + " " + quoted(at("dl/big.arj"))), kAppended);
  EXPECT_EQ(comment(), "comment of the run alone\r\n");
  EXPECT_EQ(testing_support::directory_names(at("dl")), (std::set<std::string>{".", "..", "big.arj"}));
}

}  // namespace
