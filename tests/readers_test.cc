// Readers of an archive while zelvo changes its comment: an SMB client that
// downloads it slowly from a real Samba server, and a local process that
// has it open and has read its first half. Each must get the old archive
// whole; or zelvo leaves the archive alone, names it in use and ends with
// status 4. The copies are judged by tools of others: 7z, zip -T, unzip,
// Python's zipfile and Debian's arj.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"
#include "program_runner.h"
#include "samba_server.h"
#include "shell.h"

namespace {

using testing_support::file_bytes;
using testing_support::quoted;
using testing_support::shell;

// Guards against a hang, not speed goals.
constexpr unsigned kHangGuardSeconds = 120;
constexpr auto kWaitDeadline = std::chrono::seconds(60);

// A comment of three lines, 228 bytes with their CR LFs.
std::string long_comment() {
  std::string text;
  for (char c : {'a', 'b', 'c'}) text += std::string(74, c) + "\r\n";
  return text;
}

struct Case {
  const char* test_name;
  const char* file;  // host name in the tree's share/
  std::size_t member_size;
  std::string old_comment;
  std::string new_comment;
};

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.test_name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.test_name; }

// Where two byte strings first differ, for a failure message.
std::string difference(const std::string& got, const std::string& old) {
  const auto where = std::mismatch(got.begin(), got.end(), old.begin(), old.end());
  return "read " + std::to_string(got.size()) + " bytes, the old archive has " + std::to_string(old.size()) +
         "; first difference at byte " + std::to_string(where.first - got.begin());
}

class Readers : public testing_support::JobFixture, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    ASSERT_EQ(shell("command -v 7z >/dev/null; echo $?"), "0\n") << "7z is needed (Debian package p7zip-full)";
  }

  std::string relative() const { return std::string("share/") + GetParam().file; }
  std::string dos_name() const { return std::string("c:\\share\\") + GetParam().file; }
  bool is_zip() const { return relative().ends_with(".zip"); }

  // The case's archive with its old comment (one line: zip would turn LF
  // into CR LF): one stored member of noise, made by Info-ZIP zip or
  // Debian's arj. Returns its bytes.
  std::string make_archive() {
    const Case& c = GetParam();
    tree_.write("src/member.bin", testing_support::noise(c.member_size));
    tree_.write("src/comment.txt", c.old_comment);
    std::filesystem::create_directories(at("share"));
    const std::string archive = quoted(at(relative()));
    int status = 0;
    const std::string said =
        shell("cd " + quoted(at("src")) + " && " +
                  (is_zip() ? "zip -q -X -0 " + archive + " member.bin && zip -q -z " + archive + " <comment.txt"
                            : std::string(testing_support::kDebianArj) + " a -y -m0 " + archive + " member.bin && " +
                                  testing_support::kDebianArj + " c " + archive + " -zcomment.txt -y"),
              &status, true);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(comment_of(relative()), c.old_comment);
    return file_bytes(at(relative()));
  }

  std::string comment_of(const std::string& relative) const {
    return relative.ends_with(".zip") ? zip_comment(relative) : arj_comment(relative);
  }

  // zelvo /F: with the case's new comment over the share's directory.
  testing_support::ProgramRun comment_share() {
    tree_.write("cmt.txt", GetParam().new_comment);
    testing_support::Inherited inherited;
    inherited.alarm_seconds = kHangGuardSeconds;
    return zelvo({"/F:C:\\CMT.TXT", "(C:\\SHARE)"}, {}, testing_support::Stdout::kFile, inherited);
  }

  // What tools of others find wrong with the archive at host path: "" when
  // they all pass it. unzip -t and Python's zipfile take an end record
  // whose comment runs past the end of the file; 7z and zip -T do not.
  static std::string foreign_verdict(const std::string& path) {
    std::vector<std::string> checks;
    if (path.ends_with(".zip"))
      checks = {"7z t " + quoted(path), "zip -T " + quoted(path), "unzip -tqq " + quoted(path),
                "python3 -c 'import sys,zipfile; bad = zipfile.ZipFile(sys.argv[1]).testzip(); "
                "sys.exit(bad and \"bad CRC: \" + bad)' " + quoted(path)};
    else
      checks = {std::string(testing_support::kDebianArj) + " t " + quoted(path)};
    std::string verdict;
    for (const std::string& check : checks) {
      int status = 0;
      const std::string said = shell(check + " </dev/null", &status, true);
      if (status != 0) verdict += check + ": status " + std::to_string(status) + ":\n" + said + "\n";
    }
    return verdict;
  }

  // What a reader that had the archive open while run changed comments
  // must have read: the old archive whole. The run either changed the
  // comment (status 0) or left the archive as it was and named it in use
  // (status 4).
  void expect_old_archive_read(const testing_support::ProgramRun& run, const std::string& old,
                               const std::string& read) {
    EXPECT_TRUE(read == old) << "the reader's copy is not the old archive: " << difference(read, old);
    bool named_in_use = false;
    std::istringstream said(run.stderr_bytes);
    for (std::string line; std::getline(said, line);) {
      std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
      named_in_use |= line.find(dos_name() + ": ") != std::string::npos && line.find("in use") != std::string::npos;
    }
    if (run.status == 4 && named_in_use) {
      EXPECT_TRUE(file_bytes(at(relative())) == old) << "the archive named in use was changed";
    } else {
      EXPECT_EQ(run.status, 0) << "neither changed nor named in use:\n" << run.stdout_bytes << run.stderr_bytes;
      EXPECT_EQ(comment_of(relative()), GetParam().new_comment);
    }
  }
};

// smbclient fetching a file of the share into a pipe that the test reads
// when it likes: the client, and smbd for it, keep the file open for as
// long as the test holds back.
class Download {
 public:
  Download(const std::string& command, const std::string& errors) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const char* text = command.c_str();
    const char* errors_path = errors.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int err = open(errors_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDONLY);
      if (err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(err, 2) < 0) _exit(126);
      execl("/bin/sh", "sh", "-c", text, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Download() {
    if (pid_ > 0 && status_ == kRunning) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Reads until at least size bytes have come; false at the end of the
  // data or at the deadline.
  bool read_until(std::size_t size) {
    const auto until = std::chrono::steady_clock::now() + kWaitDeadline;
    char buffer[1 << 16];
    while (bytes_.size() < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (fd_ < 0 || left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, size - bytes_.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool running() {
    int raw = 0;
    if (status_ == kRunning && pid_ > 0 && waitpid(pid_, &raw, WNOHANG) == pid_)
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_ == kRunning;
  }

  // Reads the rest and waits for the client to end: its exit status, or
  // kRunning when it did not end within the deadline.
  int finish() {
    read_until(SIZE_MAX);
    const auto until = std::chrono::steady_clock::now() + kWaitDeadline;
    while (running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return status_;
  }

  const std::string& bytes() const { return bytes_; }
  static constexpr int kRunning = -2;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = kRunning;
  std::string bytes_;
};

class SambaReader : public Readers {
 protected:
  void SetUp() override {
    Readers::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(at("share"));
    std::filesystem::create_directories(at("smb"));
    server_ = std::make_unique<testing_support::SambaServer>(at("share"), at("smb"));
    if (!server_->started()) GTEST_SKIP() << "no Samba server: " << server_->reason();
  }

  std::unique_ptr<testing_support::SambaServer> server_;
};

// smbclient asks for about 16 MiB ahead of what it has written out, so
// the archive is four times that: when zelvo runs, smbd has not yet read
// its end, and the client still has most of it to fetch.
constexpr std::size_t kLarge = 64 << 20;
constexpr std::size_t kFirstBytes = 1 << 20;

const Case kSambaCases[] = {
    {"Zip", "big.zip", kLarge, "old zip", long_comment()},
    {"Arj", "big.arj", kLarge, "old arj", long_comment()},
};

// A slow download is under way when zelvo gives the archive a longer
// comment: the client's copy is the old archive, whole.
TEST_P(SambaReader, ASlowDownloadGetsTheOldArchiveWhole) {
  const std::string old = make_archive();
  ASSERT_FALSE(HasFailure());
  Download download(server_->client_command(std::string("get ") + GetParam().file + " -"), at("smbclient.err"));
  ASSERT_TRUE(download.read_until(kFirstBytes)) << "the download did not begin: " << file_bytes(at("smbclient.err"));
  ASSERT_TRUE(download.running()) << "the download ended early: " << file_bytes(at("smbclient.err"));
  ASSERT_TRUE(testing_support::opened_elsewhere(at(relative()))) << "smbd does not have the archive open";

  const testing_support::ProgramRun run = comment_share();
  ASSERT_EQ(download.finish(), 0) << "smbclient: " << file_bytes(at("smbclient.err"));
  tree_.write(std::string("got/") + GetParam().file, download.bytes());
  EXPECT_EQ(foreign_verdict(at(std::string("got/") + GetParam().file)), "");
  expect_old_archive_read(run, old, download.bytes());
}

INSTANTIATE_TEST_SUITE_P(Archives, SambaReader, testing::ValuesIn(kSambaCases), case_name);

class LocalReader : public Readers {};

constexpr std::size_t kSmall = 256 << 10;

const Case kLocalCases[] = {
    {"ZipGrows", "a.zip", kSmall, "old zip", long_comment()},
    {"ZipShrinks", "a.zip", kSmall, std::string(228, 'o'), "new zip\r\n"},
    {"Arj", "a.arj", kSmall, "old arj", long_comment()},
};

// The test has the archive open and has read half of it when zelvo
// changes the comment; what it reads on through the same descriptor makes
// up the old archive.
TEST_P(LocalReader, AReaderWithTheArchiveOpenReadsTheOldArchiveWhole) {
  const std::string old = make_archive();
  ASSERT_FALSE(HasFailure());
  const int fd = open(at(relative()).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string read_bytes(old.size() / 2, '\0');
  ASSERT_EQ(pread(fd, read_bytes.data(), read_bytes.size(), 0), static_cast<ssize_t>(read_bytes.size()));

  const testing_support::ProgramRun run = comment_share();
  char buffer[1 << 16];
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(read_bytes.size()))) > 0;)
    read_bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  tree_.write(std::string("got/") + GetParam().file, read_bytes);
  EXPECT_EQ(foreign_verdict(at(std::string("got/") + GetParam().file)), "");
  expect_old_archive_read(run, old, read_bytes);
}

// With no other process holding the archive, the same run changes it.
TEST_P(LocalReader, WithNoOtherReaderTheCommentIsChanged) {
  make_archive();
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(testing_support::opened_elsewhere(at(relative())));
  const testing_support::ProgramRun run = comment_share();
  EXPECT_EQ(run.status, 0) << run.stdout_bytes << run.stderr_bytes;
  EXPECT_EQ(comment_of(relative()), GetParam().new_comment);
  EXPECT_EQ(foreign_verdict(at(relative())), "");
}

INSTANTIATE_TEST_SUITE_P(Archives, LocalReader, testing::ValuesIn(kLocalCases), case_name);

}  // namespace
