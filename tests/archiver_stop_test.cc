// arj c stopped while it copies the archive (strace delivers the signal on
// entry to the copy), with its copy unnamed and, where the file system has
// no unnamed files (strace refuses O_TMPFILE), named: nothing is left
// behind, the archive is as it was, and arj dies of the signal. Later runs
// remove the copies that killed runs left, and only those.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::directory_names;
using testing_support::file_bytes;
using testing_support::quoted;
using testing_support::shell;

class ArjStop : public testing::Test {
 protected:
  void SetUp() override {
    std::string noise(1 << 20, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    tree_.write("src/member.bin", noise);
    tree_.write("d/CMT.TXT", "new comment\r\n");
    shell("cd " + quoted(at("src")) + " && /usr/bin/arj a -y -m0 ../d/A.ARJ member.bin >/dev/null");
    original_ = file_bytes(at("d/A.ARJ"));
  }

  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  bool can_trace() const {
    int status = -1;
    shell("strace -qqq -o /dev/null true", &status, true);
    return status == 0;
  }

  // Runs arj on C:\D\A.ARJ (C: the tree) under strace with the options
  // given; the shell's status for it (128 + the signal when it died of one).
  int arj(const std::string& strace_options) const {
    int status = -1;
    shell("cd " + quoted(at("d")) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) +
              " ASAN_OPTIONS=detect_leaks=0 strace -qqq " + strace_options + " " +
              quoted(testing_support::bin_dir() + "/arj") + " c 'C:\\D\\A.ARJ' '-zC:\\D\\CMT.TXT' >/dev/null 2>&1; exit $?",
          &status);
    return status;
  }

  // Which openat of a run makes the unnamed copy (1 for the first).
  int unnamed_copy_call() const {
    arj("-o " + quoted(at("trace")) + " -e trace=openat");
    std::ifstream trace(at("trace"));
    int nth = 0;
    for (std::string line; std::getline(trace, line);) {
      if (!line.starts_with("openat(")) continue;
      ++nth;
      if (line.find("O_TMPFILE") != std::string::npos) return nth;
    }
    return 0;
  }

  testing_support::TempTree tree_;
  std::string original_;
};

TEST_F(ArjStop, AStopSignalLeavesNothingAndEndsTheRun) {
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  const int tmpfile_call = unnamed_copy_call();
  ASSERT_GT(tmpfile_call, 0) << "no O_TMPFILE copy was made";
  const std::string no_unnamed_files = " -e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(tmpfile_call);
  const auto names = directory_names(at("d"));
  for (const bool named : {false, true}) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " copy, signal " + std::to_string(signal_number));
      tree_.write("d/A.ARJ", original_);
      const std::string trace = " -o " + quoted(at("trace")) + " -e trace=openat,unlinkat,copy_file_range";
      const int status = arj(trace + (named ? no_unnamed_files : "") +
                             " -e inject=copy_file_range:signal=" + std::to_string(signal_number) + ":when=1");
      EXPECT_EQ(status, 128 + signal_number);
      EXPECT_TRUE(file_bytes(at("d/A.ARJ")) == original_);
      EXPECT_EQ(directory_names(at("d")), names);
      // The named copy was there, and the signal took it away.
      const std::string calls = file_bytes(at("trace"));
      EXPECT_EQ(calls.find("unlinkat(") != std::string::npos && calls.find(".zelvo-arj-") != std::string::npos, named);
    }
  }
  // Without a signal, the named copy replaces the archive.
  tree_.write("d/A.ARJ", original_);
  EXPECT_EQ(arj("-o /dev/null" + no_unnamed_files), 0);
  EXPECT_TRUE(file_bytes(at("d/A.ARJ")) != original_);
  EXPECT_EQ(directory_names(at("d")), names);
  int status = -1;
  shell("/usr/bin/arj t " + quoted(at("d/A.ARJ")) + " >/dev/null", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(ArjStop, LeftoversGoUnlessSomeoneHoldsThemOrTheyAreNotCopies) {
  for (const char* name : {".zelvo-arj-AAAAAA", ".zelvo-arj-BBBBBB", ".zelvo-arj-a longer name", ".zelvo-arjX",
                           "zelvo-arj-AAAAAA", "other.txt"})
    tree_.write(std::string("d/") + name, "left behind");
  tree_.write("elsewhere/.zelvo-arj-CCCCCC", "left behind");
  tree_.write("outside.txt", "not to be touched");
  ASSERT_EQ(mkdir(at("d/.zelvo-arj-dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink(at("outside.txt").c_str(), at("d/.zelvo-arj-link").c_str()), 0);
  ASSERT_EQ(mkfifo(at("d/.zelvo-arj-fifo").c_str(), 0644), 0);
  // Another run's copy in the making: it holds the lock.
  int held = open(at("d/.zelvo-arj-BBBBBB").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const std::string run = "cd " + quoted(at("d")) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                          quoted(testing_support::bin_dir() + "/arj") + " c 'C:\\D\\A.ARJ' '-zC:\\D\\CMT.TXT'";
  int status = -1;
  EXPECT_EQ(shell(run, &status, true), "");
  EXPECT_EQ(status, 0);
  const std::set<std::string> kept = {".", "..", "A.ARJ", "CMT.TXT", ".zelvo-arj-BBBBBB", ".zelvo-arjX",
                                      "zelvo-arj-AAAAAA", "other.txt", ".zelvo-arj-dir", ".zelvo-arj-link",
                                      ".zelvo-arj-fifo"};
  EXPECT_EQ(directory_names(at("d")), kept);
  EXPECT_EQ(file_bytes(at("outside.txt")), "not to be touched");
  EXPECT_EQ(file_bytes(at("elsewhere/.zelvo-arj-CCCCCC")), "left behind");

  // Once it is let go, the next run removes it, even with nothing to change.
  close(held);
  EXPECT_EQ(shell(run, &status, true), "");
  EXPECT_EQ(status, 0);
  std::set<std::string> after = kept;
  after.erase(".zelvo-arj-BBBBBB");
  EXPECT_EQ(directory_names(at("d")), after);
}

}  // namespace
