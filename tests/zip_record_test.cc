// The record that pkzip keeps of a change in place of a large ZIP: the
// next run on that very archive finishes the change first; a record that
// came with a copy of the file, or that a user could have written, steers
// nothing. A real record is made by killing pkzip right after it was synced
// (strace injects the SIGKILL on entry to the reservation of the
// tail's room, before the archive changes).
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;
using testing_support::TempTree;

constexpr const char* kTrusted = "trusted.zelvo-pkzip.tail";
constexpr const char* kUser = "user.zelvo-pkzip.tail";

class ZipRecord : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the record of a root run lies in trusted.*, which needs root";
    if (shell("command -v strace >/dev/null; echo $?") != "0\n") GTEST_SKIP() << "needs strace";
    if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
    // 3 MiB stored: above the copy limit, so changed in place.
    tree_.write("src/member.bin", std::string(3u << 20, 'm'));
    shell("cd " + quoted(at("src")) + " && zip -q -X -0 ../a.zip member.bin && echo old | zip -q -z ../a.zip", nullptr,
          true);
    tree_.write("new.txt", "the new comment\n");
    tree_.write("old.txt", "old");  // as zip -z stored it
  }

  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  // pkzip -z on name with the comment in comment_file, under prefix (strace).
  int pkzip(const std::string& name, const std::string& comment_file, const std::string& prefix = "") {
    int status = -1;
    shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " ASAN_OPTIONS=detect_leaks=0 " +
              prefix + quoted(testing_support::bin_dir() + "/pkzip") + " -z 'C:\\" + name + "' <" + comment_file +
              " >/dev/null 2>&1",
          &status, true);
    return status;
  }

  // Leaves a.zip with the record of the change to new.txt, not yet made.
  void cut_short() {
    pkzip("A.ZIP", "new.txt", "strace -qqq -o /dev/null -e inject=fallocate:signal=KILL:when=1 ");
    ASSERT_TRUE(has(at("a.zip"), kTrusted)) << "no record left by the killed run";
  }

  static bool has(const std::string& path, const char* attribute) {
    return getxattr(path.c_str(), attribute, nullptr, 0) >= 0;
  }
  static std::string comment(const std::string& path) {
    return shell("python3 -c 'import sys,zipfile; print(zipfile.ZipFile(sys.argv[1]).comment.decode(), end=\"\")' " +
                 quoted(path));
  }
  // When its bytes were last written (removing an attribute moves only the
  // change time).
  static long long written_ns(const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  }

  TempTree tree_;
};

TEST_F(ZipRecord, TheNextRunFinishesTheChangeFirst) {
  cut_short();
  EXPECT_EQ(comment(at("a.zip")), "old");
  // Asked for the comment it had: the record's change is made first, then
  // this one, so the archive ends with the old comment, written again.
  const std::string untouched = testing_support::file_bytes(at("a.zip"));
  const long long before = written_ns(at("a.zip"));
  EXPECT_EQ(pkzip("A.ZIP", "old.txt"), 0);
  EXPECT_TRUE(testing_support::file_bytes(at("a.zip")) == untouched) << "the killed run changed the archive";
  EXPECT_NE(written_ns(at("a.zip")), before);
  EXPECT_EQ(comment(at("a.zip")), "old");
  EXPECT_FALSE(has(at("a.zip"), kTrusted));
  EXPECT_EQ(shell("unzip -tqq " + quoted(at("a.zip")) + " >/dev/null; echo $?"), "0\n");
}

// A record that is not the archive's own is dropped, or left alone, and
// never written: asked for the comment it has, pkzip changes nothing.
TEST_F(ZipRecord, ARecordThatIsNotTheArchivesOwnSteersNothing) {
  cut_short();
  struct Case {
    const char* what;
    std::string prepare;  // makes b.zip from a.zip
    const char* left;     // the attribute that b.zip keeps after the run, if any
  };
  const std::string a = quoted(at("a.zip")), b = quoted(at("b.zip"));
  const Case cases[] = {
      {"copied with its attributes (cp -a)", "cp -a " + a + " " + b, nullptr},
      {"put in users' attribute space", "cp " + a + " " + b + " && v=$(getfattr --only-values -e hex -n " + kTrusted +
                                            " " + a + ") && setfattr -n " + kUser + " -v \"$v\" " + b,
       kUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(at("b.zip"));
    int status = -1;
    shell(c.prepare, &status, true);
    ASSERT_EQ(status, 0);
    const long long before = written_ns(at("b.zip"));
    EXPECT_EQ(pkzip("B.ZIP", "old.txt"), 0);
    EXPECT_EQ(comment(at("b.zip")), "old");
    EXPECT_EQ(written_ns(at("b.zip")), before) << "the archive was written";
    EXPECT_FALSE(has(at("b.zip"), kTrusted));
    if (c.left) {
      EXPECT_TRUE(has(at("b.zip"), c.left));
    }
  }
}

}  // namespace
