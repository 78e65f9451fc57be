// arj c stopped while it copies the archive (strace delivers the signal on
// entry to the copy), with its copy unnamed and, where the file system has
// no unnamed files (strace refuses O_TMPFILE), named: nothing is left
// behind, the archive is as it was, and arj dies of the signal. Later runs
// remove the copies that killed runs left, and only those.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/archive_name.h"
#include "dos/names.h"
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

// A copy that a killed run left is found by the name noted on its archive
// and removed by a later run, once no one holds it; nothing else is: users'
// files at copies' names, and at the noted name a link, a copy of the copy
// with its mark, a user's file, a pipe or a directory.
TEST_F(ArjStop, OnlyLeftoverCopiesGoAndOnlyOnceNoOneHoldsThem) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  const int tmpfile_call = unnamed_copy_call();
  ASSERT_GT(tmpfile_call, 0) << "no O_TMPFILE copy was made";
  tree_.write("d/A.ARJ", original_);
  const auto names = directory_names(at("d"));
  // Killed while it copies, with a named copy: the copy stays, marked, and
  // its name is noted on the archive.
  EXPECT_EQ(arj("-o /dev/null -e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(tmpfile_call) +
                " -e inject=copy_file_range:signal=KILL:when=1"),
            128 + SIGKILL);
  std::string leftover;
  for (const std::string& name : directory_names(at("d")))
    if (names.count(name) == 0) leftover = name;
  ASSERT_TRUE(replace::is_copy_name(leftover)) << leftover;
  char value[64] = {};
  if (getxattr(at("d/" + leftover).c_str(), replace::kCopyMark, value, sizeof value) < 0)
    GTEST_SKIP() << "no copy marked here (extended attributes: " << std::strerror(errno) << ")";
  const ssize_t noted = getxattr(at("d/A.ARJ").c_str(), replace::copy_name_attribute(), value, sizeof value);
  ASSERT_EQ(std::string(dos::kScratchPrefix) + std::string(value, static_cast<std::size_t>(std::max<ssize_t>(noted, 0))),
            leftover);
  ASSERT_TRUE(file_bytes(at("d/A.ARJ")) == original_);

  for (const char* name : {".zelvo-arj-backup.zip", ".zelvo-arj-notes.txt", ".zelvo-arj-", ".zelvo-arj-AAAAAA",
                           ".zelvo-arj-AAAAAAAAAAAA", ".zelvo-arjX", "zelvo-arj-AAAAAA"})
    tree_.write(std::string("d/") + name, "a user's file");
  tree_.write("outside.txt", "not to be touched");
  const std::string run = "cd " + quoted(at("d")) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                          quoted(testing_support::bin_dir() + "/arj") + " c 'C:\\D\\A.ARJ' ";
  int status = -1;

  // Held by someone: it stays, as does everything else.
  {
    const auto before = directory_names(at("d"));
    int held = open(at("d/" + leftover).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(shell(run + "-znul", &status, true), "");  // nothing to change: the archive stays
    EXPECT_EQ(status, 0);
    EXPECT_EQ(directory_names(at("d")), before);
    close(held);
  }
  // Let go, it goes, even with nothing to change; the rest stays.
  ASSERT_EQ(setxattr(at("d/A.ARJ").c_str(), replace::copy_name_attribute(), leftover.data(), leftover.size(), 0), 0);
  EXPECT_EQ(shell(run + "-znul", &status, true), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(access(at("d/" + leftover).c_str(), F_OK), -1);
  EXPECT_LT(getxattr(at("d/A.ARJ").c_str(), replace::copy_name_attribute(), value, sizeof value), 0);

  // Other things at the noted name stay; the note goes.
  ASSERT_EQ(shell("cp -a " + quoted(at("d/A.ARJ")) + " " + quoted(at("copy.arj")) + "; echo $?"), "0\n");
  ASSERT_EQ(setxattr(at("copy.arj").c_str(), replace::kCopyMark, "ino 1 gen 1", 11, 0), 0);
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> kinds = {
      {"a link to a file outside", [&](const std::string& p) { ASSERT_EQ(symlink(at("outside.txt").c_str(), p.c_str()), 0); }},
      {"a copy of a copy, with its mark",
       [&](const std::string& p) { ASSERT_EQ(shell("cp -a " + quoted(at("copy.arj")) + " " + quoted(p) + "; echo $?"), "0\n"); }},
      {"a user's file", [&](const std::string& p) { tree_.write(p.substr(tree_.path().size() + 1), "a user's file"); }},
      {"a pipe", [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"a directory", [&](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
  };
  for (const auto& [what, make] : kinds) {
    SCOPED_TRACE(what);
    const std::string name = replace::random_scratch_name();
    make(at("d/" + name));
    ASSERT_EQ(setxattr(at("d/A.ARJ").c_str(), replace::copy_name_attribute(), name.data(), name.size(), 0), 0);
    const auto before = directory_names(at("d"));
    EXPECT_EQ(shell(run + "'-zC:\\D\\CMT.TXT'", &status, true), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(directory_names(at("d")), before);
    EXPECT_LT(getxattr(at("d/A.ARJ").c_str(), replace::copy_name_attribute(), value, sizeof value), 0);
  }
  EXPECT_EQ(file_bytes(at("d/.zelvo-arj-backup.zip")), "a user's file");
  EXPECT_EQ(file_bytes(at("outside.txt")), "not to be touched");
  // The new archive bears no mark.
  EXPECT_LT(getxattr(at("d/A.ARJ").c_str(), replace::kCopyMark, value, sizeof value), 0);
}

// The mark and the note that earlier versions wrote, under longer names
// and with the whole name noted, are still believed: their leftover copy
// goes, their note goes, and neither is passed on to a new archive; a
// copy's mark of theirs on another file (a cp -a) keeps it.
TEST_F(ArjStop, LeftoversOfEarlierVersionsGoToo) {
  tree_.write("d/A.ARJ", original_);
  tree_.write("d/CMT.TXT", "A new comment\r\n");
  const std::string run = "cd " + quoted(at("d")) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                          quoted(testing_support::bin_dir() + "/arj") + " c 'C:\\D\\A.ARJ' ";
  auto own_mark = [&](const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    const std::string identity = replace::lasting_identity(fd, st);
    close(fd);
    return identity;
  };
  auto note_earlier = [&](const std::string& name) {
    return setxattr(at("d/A.ARJ").c_str(), replace::earlier_copy_name_attribute(), name.data(), name.size(), 0);
  };
  char value[64];
  const std::string leftover = replace::random_scratch_name();
  tree_.write("d/" + leftover, original_);
  const std::string mark = own_mark(at("d/" + leftover));
  if (setxattr(at("d/" + leftover).c_str(), replace::kEarlierCopyMark, mark.data(), mark.size(), 0) != 0)
    GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
  ASSERT_EQ(note_earlier(leftover), 0);
  // As a kill right after an earlier version's exchange could leave it.
  const std::string archive_mark = own_mark(at("d/A.ARJ"));
  ASSERT_EQ(setxattr(at("d/A.ARJ").c_str(), replace::kEarlierCopyMark, archive_mark.data(), archive_mark.size(), 0), 0);

  int status = -1;
  EXPECT_EQ(shell(run + "'-zC:\\D\\CMT.TXT'", &status, true), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(access(at("d/" + leftover).c_str(), F_OK), -1);
  for (const char* name : {replace::kEarlierCopyMark, replace::earlier_copy_name_attribute(), replace::kCopyMark,
                           replace::copy_name_attribute()})
    EXPECT_LT(getxattr(at("d/A.ARJ").c_str(), name, value, sizeof value), 0) << name;
  EXPECT_TRUE(file_bytes(at("d/A.ARJ")) != original_);

  // A file that took an earlier mark from a copy stays, and so does the
  // archive's comment; only the note goes.
  const std::string cloned = replace::random_scratch_name();
  tree_.write("d/" + cloned, original_);
  ASSERT_EQ(setxattr(at("d/" + cloned).c_str(), replace::kEarlierCopyMark, mark.data(), mark.size(), 0), 0);
  ASSERT_EQ(note_earlier(cloned), 0);
  EXPECT_EQ(shell(run + "'-zC:\\D\\CMT.TXT'", &status, true), "");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(file_bytes(at("d/" + cloned)) == original_);
  EXPECT_LT(getxattr(at("d/A.ARJ").c_str(), replace::earlier_copy_name_attribute(), value, sizeof value), 0);
}

// A power cut can leave a named copy between its creation and its mark
// (where there are no unnamed files): empty, the runner's own, 0600, one
// name. Such a file goes; an empty file that differs in any of these stays.
TEST_F(ArjStop, AnEmptyCopyCaughtBeforeItsMarkGoes) {
  tree_.write("d/A.ARJ", original_);
  tree_.write("elsewhere", "");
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
  };
  const std::string run = "cd " + quoted(at("d")) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                          quoted(testing_support::bin_dir() + "/arj") + " c 'C:\\D\\A.ARJ' -znul";
  for (const Case& c : cases) {
    const std::string name = replace::random_scratch_name();
    const std::string path = at("d/" + name);
    if (c.linked) {
      ASSERT_EQ(chmod(at("elsewhere").c_str(), c.mode), 0);
      ASSERT_EQ(link(at("elsewhere").c_str(), path.c_str()), 0);
    } else {
      tree_.write("d/" + name, c.content);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    ASSERT_EQ(setxattr(at("d/A.ARJ").c_str(), replace::copy_name_attribute(), name.data(), name.size(), 0), 0);
    int status = -1;
    EXPECT_EQ(shell(run, &status, true), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(access(path.c_str(), F_OK) != 0, c.goes) << "mode " << std::oct << c.mode << ", " << c.content;
  }
  EXPECT_TRUE(file_bytes(at("d/A.ARJ")) == original_);
}

// Copies' names cannot be foretold: the names drawn differ from draw to
// draw and from run to run, and a name already taken costs one more draw,
// never the archive.
TEST_F(ArjStop, ACopyNameTakenByAnotherFileCostsOneMoreDraw) {
  std::set<std::string> drawn;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = replace::random_scratch_name();
    EXPECT_TRUE(replace::is_copy_name(name)) << name;
    drawn.insert(name);
  }
  EXPECT_EQ(drawn.size(), 1000u);
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  tree_.write("d/A.ARJ", original_);
  tree_.write("d/CMT.TXT", "new comment\r\n");
  // The first link and the first two creations find their names taken.
  EXPECT_EQ(arj("-o /dev/null -e inject=linkat:error=EEXIST:when=1"), 0);
  EXPECT_TRUE(file_bytes(at("d/A.ARJ")) != original_);
  tree_.write("d/A.ARJ", original_);
  const int tmpfile_call = unnamed_copy_call();
  ASSERT_GT(tmpfile_call, 0);
  EXPECT_EQ(arj("-o /dev/null -e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(tmpfile_call) +
                " -e inject=openat:error=EEXIST:when=" + std::to_string(tmpfile_call + 1) + ".." +
                std::to_string(tmpfile_call + 2)),
            0);
  EXPECT_TRUE(file_bytes(at("d/A.ARJ")) != original_);
  EXPECT_EQ(directory_names(at("d")), (std::set<std::string>{".", "..", "A.ARJ", "CMT.TXT"}));
}

// A pipe or a link renamed over the archive while its copy is made (the
// copy is slowed down for it) is said to be what happened, not an upload;
// it stays at the name, and no copy is left.
TEST_F(ArjStop, AFileRenamedOverTheArchiveWhileItIsCopiedIsSaid) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  tree_.write("src/small.txt", "a member\n");
  shell("cd " + quoted(at("src")) + " && zip -q -X small.zip small.txt");
  const std::string zip = file_bytes(at("src/small.zip"));
  struct Case {
    const char* archive;
    const char* tool;
    const char* bait;
  };
  const Case cases[] = {{"A.ARJ", "arj", "mkfifo"}, {"A.ARJ", "arj", "ln -s /dev/null"},
                        {"A.ZIP", "pkzip", "mkfifo"}, {"A.ZIP", "pkzip", "ln -s /dev/null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + ", " + c.bait);
    std::filesystem::remove_all(at("d"));
    tree_.write("d/CMT.TXT", "new comment\r\n");
    tree_.write(std::string("d/") + c.archive, std::string(c.tool) == "arj" ? original_ : zip);
    shell(std::string(c.bait) + " " + quoted(at("d/.bait")));
    const std::string tool = quoted(testing_support::bin_dir() + "/" + c.tool);
    const std::string command = std::string(c.tool) == "arj" ? tool + " c 'C:\\D\\A.ARJ' '-zC:\\D\\CMT.TXT'"
                                                             : tool + " -z 'C:\\D\\A.ZIP' <CMT.TXT";
    int status = -1;
    const std::string said = shell("cd " + quoted(at("d")) + " && (sleep 0.2; mv .bait " + c.archive + ") & cd " +
                                       quoted(at("d")) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) +
                                       " ASAN_OPTIONS=detect_leaks=0 strace -qqq -o /dev/null" +
                                       " -e inject=copy_file_range:delay_enter=600000 " + command + " 2>&1; s=$?; wait; exit $s",
                                   &status, true);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, std::string(c.tool) + ": C:\\D\\" + c.archive + ": " + tools::kNameLeadsElsewhere + "\r\n");
    struct stat st;
    ASSERT_EQ(lstat(at(std::string("d/") + c.archive).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    EXPECT_EQ(directory_names(at("d")), (std::set<std::string>{".", "..", "CMT.TXT", c.archive}));
  }
}

}  // namespace
