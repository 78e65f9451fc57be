// arj c stopped while it copies the archive (strace delivers the signal on
// entry to the copy), with its copy unnamed and, where the file system has
// no unnamed files (strace refuses O_TMPFILE), named: nothing is left
// behind, the archive is as it was, and arj dies of the signal. Later runs
// remove the copies that killed runs left, and only those.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "replace/scratch_file.h"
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
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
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

// A copy that a killed run left is found by its name and removed by a
// later run; nothing else is, whatever its name: users' files, files at the
// copies' own names that lack their own mark (a copy's copy included),
// other kinds of file, and a copy that someone holds locked.
TEST_F(ArjStop, OnlyLeftoverCopiesGoAndOnlyOnceNoOneHoldsThem) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  const int tmpfile_call = unnamed_copy_call();
  ASSERT_GT(tmpfile_call, 0) << "no O_TMPFILE copy was made";
  tree_.write("d/A.ARJ", original_);
  auto copy_name = [&](int k) { return replace::scratch_name("A.ARJ", k); };
  // Killed while it copies, with a named copy: the copy stays, marked.
  EXPECT_EQ(arj("-o /dev/null -e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(tmpfile_call) +
                " -e inject=copy_file_range:signal=KILL:when=1"),
            128 + SIGKILL);
  const std::string leftover = at("d/" + copy_name(0));
  char mark[64] = {};
  if (getxattr(leftover.c_str(), replace::kCopyMark, mark, sizeof mark) < 0)
    GTEST_SKIP() << "no copy marked here (extended attributes: " << std::strerror(errno) << ")";
  ASSERT_TRUE(file_bytes(at("d/A.ARJ")) == original_);

  for (const char* name : {".zelvo-arj-backup.zip", ".zelvo-arj-notes.txt", ".zelvo-arj-", ".zelvo-arj-AAAAAA",
                           ".zelvo-arjX", "zelvo-arj-AAAAAA"})
    tree_.write(std::string("d/") + name, "a user's file");
  tree_.write("outside.txt", "not to be touched");
  // At the copies' next names: a link, a copy of the leftover with its
  // mark, a user's file, a pipe and a directory.
  ASSERT_EQ(symlink(at("outside.txt").c_str(), at("d/" + copy_name(1)).c_str()), 0);
  ASSERT_EQ(shell("cp -a " + quoted(leftover) + " " + quoted(at("d/" + copy_name(2))) + "; echo $?"), "0\n");
  tree_.write("d/" + copy_name(3), "a user's file");
  ASSERT_EQ(mkfifo(at("d/" + copy_name(4)).c_str(), 0644), 0);
  ASSERT_EQ(mkdir(at("d/" + copy_name(5)).c_str(), 0755), 0);
  const auto names = directory_names(at("d"));

  // Held by someone: it stays, as does everything else.
  int held = open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string run = "cd " + quoted(at("d")) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                          quoted(testing_support::bin_dir() + "/arj") + " c 'C:\\D\\A.ARJ' ";
  int status = -1;
  EXPECT_EQ(shell(run + "-znul", &status, true), "");  // nothing to change: the archive stays
  EXPECT_EQ(status, 0);
  EXPECT_EQ(directory_names(at("d")), names);

  // Let go, it goes, even with nothing to change; the rest stays.
  close(held);
  EXPECT_EQ(shell(run + "-znul", &status, true), "");
  EXPECT_EQ(status, 0);
  std::set<std::string> after = names;
  after.erase(copy_name(0));
  EXPECT_EQ(directory_names(at("d")), after);
  EXPECT_EQ(shell(run + "'-zC:\\D\\CMT.TXT'", &status, true), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(directory_names(at("d")), after);
  EXPECT_EQ(file_bytes(at("d/.zelvo-arj-backup.zip")), "a user's file");
  EXPECT_EQ(file_bytes(at("d/" + copy_name(3))), "a user's file");
  EXPECT_EQ(file_bytes(at("outside.txt")), "not to be touched");
  // The new archive bears no mark.
  EXPECT_LT(getxattr(at("d/A.ARJ").c_str(), replace::kCopyMark, mark, sizeof mark), 0);
}

// A power cut can leave a named copy between its creation and its mark
// (where there are no unnamed files): empty, the runner's own, 0600, one
// name. Such a file goes; an empty file that differs in any of these stays.
TEST_F(ArjStop, AnEmptyCopyCaughtBeforeItsMarkGoes) {
  tree_.write("d/A.ARJ", original_);
  tree_.write("elsewhere", "");
  auto copy_name = [&](int k) { return at("d/" + replace::scratch_name("A.ARJ", k)); };
  struct Case {
    mode_t mode;
    const char* content;
    bool linked;
    bool goes;
  };
  const Case cases[] = {
      {0600, "", false, true},       // as a cut leaves it
      {0644, "", false, false},      // not as created
      {0600, "", true, false},       // a second name: someone linked a file here
      {0600, "data", false, false},  // not empty: something could be lost
      {0600, "", false, true},       // found past the ones that stay
  };
  for (int k = 0; k < static_cast<int>(std::size(cases)); ++k) {
    const Case& c = cases[k];
    if (c.linked) {
      ASSERT_EQ(chmod(at("elsewhere").c_str(), c.mode), 0);
      ASSERT_EQ(link(at("elsewhere").c_str(), copy_name(k).c_str()), 0);
      continue;
    }
    tree_.write(copy_name(k).substr(tree_.path().size() + 1), c.content);
    ASSERT_EQ(chmod(copy_name(k).c_str(), c.mode), 0);
  }
  const std::string run = "cd " + quoted(at("d")) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                          quoted(testing_support::bin_dir() + "/arj") + " c 'C:\\D\\A.ARJ' -znul";
  int status = -1;
  EXPECT_EQ(shell(run, &status, true), "");
  EXPECT_EQ(status, 0);
  for (int k = 0; k < static_cast<int>(std::size(cases)); ++k)
    EXPECT_EQ(access(copy_name(k).c_str(), F_OK) != 0, cases[k].goes) << "case " << k;
  EXPECT_TRUE(file_bytes(at("d/A.ARJ")) == original_);
}

}  // namespace
