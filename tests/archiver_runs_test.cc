// The built pkzip and arj run as zelvo's commands run them, with C: mapped
// to a temporary tree: what they say and what they leave.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "arj/arj_test_support.h"
#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::file_bytes;
using testing_support::quoted;
using testing_support::shell;

class ArchiverRuns : public testing::Test {
 protected:
  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  // Runs the built program (pkzip or arj) with the shell words args in the
  // tree, with the environment assignments env; what it printed on both
  // outputs, and its status in *status.
  std::string run(const std::string& program, const std::string& args, int* status,
                  const std::string& env = "") const {
    return shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " + env + " " +
                     quoted(testing_support::bin_dir() + "/" + program) + " " + args,
                 status, true);
  }

  // An ARJ archive made by Debian's arj from member, with an old comment.
  void make_arj(const std::string& name, const std::string& member = "member\n") const {
    tree_.write("member.txt", member);
    tree_.write("old.txt", "old comment\n");
    shell("cd " + quoted(tree_.path()) + " && rm -f " + name + " && /usr/bin/arj a -y " + name +
          " member.txt >/dev/null && /usr/bin/arj c " + name + " -zold.txt -y >/dev/null");
  }
  std::string arj_listing(const std::string& name) const {
    return shell("/usr/bin/arj v " + quoted(at(name)));
  }

  void make_zip() const {
    tree_.write("member.txt", "member\n");
    shell("cd " + quoted(tree_.path()) + " && zip -q -X A.ZIP member.txt && echo old | zip -q -z A.ZIP");
  }

  void make_archive(const std::string& name) const {
    if (name.ends_with(".ZIP")) make_zip();
    else make_arj(name);
  }

  // Starts the built program in the background as run() does, its outputs
  // to out and its status to status when it ends; then waits for it to open
  // the host file path (to wait for its lock). Whether it was seen to.
  bool start_waiting_on(const std::string& path, const std::string& program, const std::string& args,
                        const std::string& env = "") const {
    unlink(at("status").c_str());
    shell("cd " + quoted(tree_.path()) + " && (ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " + env + " " +
          quoted(testing_support::bin_dir() + "/" + program) + " " + args + "; echo $? > status) >out 2>&1 &");
    for (int i = 0; i < 1000; ++i) {
      if (testing_support::opened_elsewhere(path)) return true;
      usleep(10000);
    }
    return false;
  }

  // The background run's status line, once it has ended (empty if it never did).
  std::string background_status() const {
    for (int i = 0; i < 1000 && file_bytes(at("status")).empty(); ++i) usleep(10000);
    return file_bytes(at("status"));
  }

  testing_support::TempTree tree_;
};

TEST_F(ArchiverRuns, PkzipGivesEachReasonOnce) {
  make_zip();
  const std::string before = file_bytes(at("A.ZIP"));
  int status = -1;
  EXPECT_EQ(run("pkzip", "-z 'C:\\A.ZIP' <.", &status), "pkzip: cannot read the comment: Is a directory\r\n");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(file_bytes(at("A.ZIP")) == before);
}

// A name taken in the current directory is found however the drive that
// holds it is spelt; a drive whose text merely starts the current
// directory's path does not hold it.
TEST_F(ArchiverRuns, PkzipFindsARelativeNameHoweverItsDriveIsSpelt) {
  tree_.write("real/DL/member.txt", "member\n");
  shell("cd " + quoted(at("real/DL")) + " && zip -q -X A.ZIP member.txt && rm member.txt");
  ASSERT_EQ(symlink("real", at("link").c_str()), 0);
  tree_.write("re/keep", "");
  tree_.write("real/D/keep", "");
  struct Case {
    std::string drive;
    bool found;
  };
  const Case cases[] = {
      {at("real"), true},      {at("real") + "/", true}, {at("real/DL"), true}, {at("link"), true},
      {at("link/DL"), true},   {tree_.path() + "//real", true}, {at("real/./DL"), true},
      {at("re"), false},       {at("real/D"), false},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string said =
        shell("cd " + quoted(at("real/DL")) + " && echo " + quoted(c.drive) + " | ZELVO_DRIVES=C=" + quoted(c.drive) + " " +
                  quoted(testing_support::bin_dir() + "/pkzip") + " -z A.ZIP",
              &status, true);
    EXPECT_EQ(status, c.found ? 0 : 1) << c.drive << ": " << said;
    if (c.found) EXPECT_NE(shell("unzip -z " + quoted(at("real/DL/A.ZIP"))).find(c.drive), std::string::npos) << c.drive;
    else EXPECT_EQ(said, "pkzip: A.ZIP: the current directory cannot be read\r\n") << c.drive;
  }
}

TEST_F(ArchiverRuns, ArjTakesTheCommentFileInOneWordOrTwo) {
  tree_.write("CMT.TXT", "new comment\r\n");
  struct Case {
    const char* args;
    const char* said;  // what arj prints
    bool commented;
  };
  const Case cases[] = {
      {"c 'C:\\A.ARJ' '-zC:\\CMT.TXT'", "", true},
      {"c 'C:\\A.ARJ' -ZCMT.TXT", "", true},
      {"c 'C:\\A.ARJ' -z CMT.TXT", "", true},
      {"C 'C:\\A.ARJ' -Z 'C:\\CMT.TXT'", "", true},
      {"c 'C:\\A.ARJ' -z", "arj: usage: arj c ARCHIVE -zFILE\r\n", false},
      {"c 'C:\\A.ARJ' -zCMT.TXT extra", "arj: usage: arj c ARCHIVE -zFILE\r\n", false},
      {"c 'C:\\A.ARJ' -z CMT.TXT extra", "arj: usage: arj c ARCHIVE -zFILE\r\n", false},
      {"c 'C:\\A.ARJ' CMT.TXT", "arj: usage: arj c ARCHIVE -zFILE\r\n", false},
  };
  for (const Case& c : cases) {
    make_arj("A.ARJ");
    const std::string before = file_bytes(at("A.ARJ"));
    int status = -1;
    EXPECT_EQ(run("arj", c.args, &status), c.said) << c.args;
    EXPECT_EQ(status, c.commented ? 0 : 1) << c.args;
    if (c.commented) {
      EXPECT_NE(arj_listing("A.ARJ").find("new comment"), std::string::npos) << c.args;
    } else {
      EXPECT_TRUE(file_bytes(at("A.ARJ")) == before) << c.args;
    }
  }
}

TEST_F(ArchiverRuns, ArjRefusesAZeroByteInTheCommentFile) {
  make_arj("A.ARJ");
  const std::string before = file_bytes(at("A.ARJ"));
  tree_.write("CMT.TXT", std::string("line\r\nzero\0here\r\n", 18));
  int status = -1;
  EXPECT_EQ(run("arj", "c 'C:\\A.ARJ' -zCMT.TXT", &status),
            "arj: C:\\A.ARJ: comment file holds a zero byte at offset 10, which would end the comment in the "
            "archive's header\r\n");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(file_bytes(at("A.ARJ")) == before);
}

// A run that finds the archive locked waits (it has opened the archive and
// tries its lock again and again); when the lock comes free and
// the name now stands for another file (the run before replaced it), it
// comments that file, not the one it waited on.
TEST_F(ArchiverRuns, ArjStartsAgainWhenTheArchiveWasReplacedWhileItWaited) {
  make_arj("A.ARJ", "the first archive\n");
  make_arj("B.ARJ", "the archive that replaced it\n");
  const std::string replacement = file_bytes(at("B.ARJ"));
  tree_.write("CMT.TXT", "new comment\r\n");
  int held = open(at("A.ARJ").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_TRUE(start_waiting_on(at("A.ARJ"), "arj", "c 'C:\\A.ARJ' -zCMT.TXT"))
      << "arj never opened the archive to wait for its lock";
  ASSERT_EQ(rename(at("B.ARJ").c_str(), at("A.ARJ").c_str()), 0);
  close(held);
  EXPECT_EQ(background_status(), "0\n") << file_bytes(at("out"));
  const arj_testing::MainHeaderBytes after = arj_testing::split_main_header(file_bytes(at("A.ARJ")));
  EXPECT_EQ(after.comment, "new comment\r\n");
  EXPECT_TRUE(after.after == arj_testing::split_main_header(replacement).after);
}

// The run that held the lock changed the archive in place while this one
// waited (its change time moved): once it has the lock, the archiver looks
// at the file as it is now, not as it opened it, and makes its change
// rather than take the other run's work for an upload in progress.
TEST_F(ArchiverRuns, AnArchiveChangedInPlaceWhileTheArchiverWaitedIsCommented) {
  struct Case {
    const char* program;
    const char* archive;
    const char* args;
  };
  const Case cases[] = {
      {"pkzip", "A.ZIP", "-z 'C:\\A.ZIP' <CMT.TXT"},
      {"arj", "A.ARJ", "c 'C:\\A.ARJ' -zCMT.TXT"},
  };
  tree_.write("CMT.TXT", "new comment\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    make_archive(c.archive);
    int held = open(at(c.archive).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_TRUE(start_waiting_on(at(c.archive), c.program, c.args))
        << "the archiver never opened the archive to wait for its lock";
    // Past the change time's tick, so that the change shows in it.
    usleep(20000);
    ASSERT_EQ(fchmod(held, 0640), 0);
    close(held);
    EXPECT_EQ(background_status(), "0\n") << file_bytes(at("out"));
    EXPECT_NE(file_bytes(at(c.archive)).find("new comment"), std::string::npos);
  }
}

// zelvo gives each archiver the host name of the file it means, so that an
// alias (LONGAR~1.ZIP) is not looked up in a listing of its directory: no
// archiver lists a directory, however many entries it holds.
TEST_F(ArchiverRuns, NoArchiverListsTheDirectoryToFindAnAliasedArchive) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  for (int i = 0; i < 300; ++i) tree_.write("up/a long name " + std::to_string(i) + ".txt", "");
  make_zip();
  make_arj("LONG.ARJ");
  ASSERT_EQ(rename(at("A.ZIP").c_str(), at("up/long archive name.zip").c_str()), 0);
  ASSERT_EQ(rename(at("LONG.ARJ").c_str(), at("up/long archive name.arj").c_str()), 0);
  tree_.write("CMT.TXT", "new comment\r\n");
  int status = -1;
  shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) +
            " ASAN_OPTIONS=detect_leaks=0 strace -f -qqq -e trace=execve,getdents64 -o trace " +
            quoted(testing_support::bin_dir() + "/zelvo") + " /F:CMT.TXT '(C:\\UP)' >/dev/null",
        &status, true);
  EXPECT_EQ(status, 0);
  // Listings by process, for the archivers that ran.
  std::map<std::string, std::string> program;
  std::map<std::string, int> listings;
  std::ifstream trace(at("trace"));
  for (std::string line; std::getline(trace, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    if (line.find("execve(") != std::string::npos) program[pid] = line.substr(line.find('"') + 1);
    if (line.find("getdents64(") != std::string::npos) ++listings[pid];
  }
  int archivers = 0;
  for (const auto& [pid, text] : program) {
    if (!text.starts_with(testing_support::bin_dir() + "/pkzip") && !text.starts_with(testing_support::bin_dir() + "/arj"))
      continue;
    ++archivers;
    EXPECT_EQ(listings[pid], 0) << text;
  }
  EXPECT_EQ(archivers, 2);
  EXPECT_EQ(shell("unzip -z " + quoted(at("up/long archive name.zip")) + " | tail -n +2"), "new comment\n");
  EXPECT_EQ(arj_testing::split_main_header(file_bytes(at("up/long archive name.arj"))).comment, "new comment\r\n");
}

// zelvo hands each archiver the directory that holds its archive, so an
// archive twelve levels down costs its archiver what one at the top costs:
// the same system calls, none of them on a directory above the archive's.
TEST_F(ArchiverRuns, AnArchiverRunCostsTheSameAtAnyDepth) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  tree_.write("CMT.TXT", "new comment\r\n");
  // The calls on names and descriptors made by every process but zelvo
  // itself, for a run over one archive at the given depth below the listed
  // directory.
  auto archiver_calls = [&](const std::string& archive, int depth) -> std::multiset<std::string> {
    std::filesystem::remove_all(at("up"));
    std::string dir = "up";
    for (int level = 1; level < depth; ++level) dir += "/level" + std::to_string(level);
    std::filesystem::create_directories(at(dir));
    make_archive(archive);
    EXPECT_EQ(rename(at(archive).c_str(), at(dir + "/" + archive).c_str()), 0);
    int status = -1;
    unlink(at("trace").c_str());
    shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) +
              " ASAN_OPTIONS=detect_leaks=0 strace -f -qqq -e trace=%file,fstat,getdents64 -o trace " +
              quoted(testing_support::bin_dir() + "/zelvo") + " /S /F:CMT.TXT '(C:\\UP)' >/dev/null",
          &status, true);
    EXPECT_EQ(status, 0);
    std::map<std::string, std::vector<std::string>> calls;
    std::string first;
    std::ifstream trace(at("trace"));
    for (std::string line; std::getline(trace, line);) {
      const std::string pid = line.substr(0, line.find(' '));
      if (first.empty()) first = pid;
      if (pid == first || line.find("resumed>") != std::string::npos) continue;
      // "PID  name(...": the pid's column is as wide as the pid.
      const std::size_t name_at = line.find_first_not_of(' ', line.find(' '));
      const std::string call = line.substr(name_at, line.find('(') - name_at);
      if (line.find("\\level1") != std::string::npos || line.find("/level1") != std::string::npos)
        if (call.find("open") != std::string::npos || call.find("stat") != std::string::npos)
          ADD_FAILURE() << "a directory above the archive is reached: " << line;
      calls[pid].push_back(call);
    }
    std::multiset<std::string> all;
    for (const auto& [pid, names] : calls) all.insert(names.begin(), names.end());
    return all;
  };
  for (const std::string archive : {"A.ZIP", "A.ARJ"}) {
    SCOPED_TRACE(archive);
    const std::multiset<std::string> shallow = archiver_calls(archive, 1);
    const std::multiset<std::string> deep = archiver_calls(archive, 12);
    EXPECT_FALSE(shallow.empty());
    EXPECT_EQ(deep, shallow) << testing::PrintToString(deep) << "\n" << testing::PrintToString(shallow);
  }
}

// The host name is taken only beside the identity, which the file must
// bear, and only as one name in the archive's directory.
TEST_F(ArchiverRuns, TheHostNameIsTakenOnlyWithTheIdentityAndAsOneName) {
  make_zip();
  ASSERT_EQ(rename(at("A.ZIP").c_str(), at("long archive name.zip").c_str()), 0);
  make_zip();
  ASSERT_EQ(rename(at("A.ZIP").c_str(), at("other.zip").c_str()), 0);
  tree_.write("CMT.TXT", "new comment\n");
  const std::string id = "ID ";  // the long-named archive's identity, taken for each case
  struct Case {
    std::string env;
    int status;
    std::string said;  // part of what pkzip says; empty for nothing
    bool changed;      // the long-named archive has the new comment
  };
  const Case cases[] = {
      {id + "ZELVO_ARCHIVE_NAME='long archive name.zip'", 0, "", true},
      {id + "ZELVO_ARCHIVE_NAME=other.zip", 1, "it is not the file that was found", false},
      // Without the identity the name is not taken: the alias is looked up.
      {"ZELVO_ARCHIVE_NAME=other.zip", 0, "", true},
      {id + "ZELVO_ARCHIVE_NAME=", 1, "cannot tell which file is meant", false},
      {id + "ZELVO_ARCHIVE_NAME=..", 1, "cannot tell which file is meant", false},
      {id + "ZELVO_ARCHIVE_NAME=../other.zip", 1, "cannot tell which file is meant", false},
      {id + "ZELVO_ARCHIVE_NAME=missing.zip", 1, "No such file or directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    shell("cd " + quoted(tree_.path()) + " && echo old | zip -q -z 'long archive name.zip'");
    const std::string other = file_bytes(at("other.zip"));
    struct stat st;
    ASSERT_EQ(stat(at("long archive name.zip").c_str(), &st), 0);
    std::string env = c.env;
    if (env.starts_with(id))
      env.replace(0, id.size(), "ZELVO_ARCHIVE_ID=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " ");
    int status = -1;
    const std::string said = run("pkzip", "-z 'C:\\LONGAR~1.ZIP' <CMT.TXT", &status, env);
    EXPECT_EQ(status, c.status);
    if (c.said.empty()) EXPECT_EQ(said, "");
    else EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(shell("unzip -z " + quoted(at("long archive name.zip")) + " | tail -n +2"),
              c.changed ? "new comment\n" : "old\n");
    EXPECT_TRUE(file_bytes(at("other.zip")) == other);
  }
}

}  // namespace

namespace {

// A directory moved out of the listed one while the archiver waits for the
// archive's lock: once it has the lock the archiver finds the directory no
// longer where it found it, and changes nothing there.
TEST_F(ArchiverRuns, ADirectoryMovedOutWhileTheArchiverWaitsIsLeftAlone) {
  struct Case {
    const char* program;
    const char* archive;
    const char* args;
  };
  const Case cases[] = {
      {"pkzip", "A.ZIP", "-z 'C:\\UP\\SUB\\A.ZIP' <CMT.TXT"},
      {"arj", "A.ARJ", "c 'C:\\UP\\SUB\\A.ARJ' -zCMT.TXT"},
  };
  tree_.write("CMT.TXT", "new comment\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::filesystem::remove_all(at("up"));
    std::filesystem::remove_all(at("away"));
    std::filesystem::create_directories(at("up/sub"));
    std::filesystem::create_directories(at("away"));
    make_archive(c.archive);
    ASSERT_EQ(rename(at(c.archive).c_str(), at(std::string("up/sub/") + c.archive).c_str()), 0);
    const std::string before = file_bytes(at(std::string("up/sub/") + c.archive));
    int held = open(at(std::string("up/sub/") + c.archive).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // As zelvo runs it on a walk of C:\UP: the last two parts beneath it.
    EXPECT_TRUE(start_waiting_on(at(std::string("up/sub/") + c.archive), c.program, c.args,
                                 "ZELVO_ARCHIVE_BENEATH=2"))
        << "the archiver never opened the archive to wait for its lock";
    ASSERT_EQ(rename(at("up/sub").c_str(), at("away/sub").c_str()), 0);
    close(held);
    EXPECT_EQ(background_status(), "1\n");
    EXPECT_EQ(file_bytes(at("out")), std::string(c.program) + ": C:\\UP\\SUB\\" + c.archive +
                                         ": its directory has been moved from where it was found; nothing was "
                                         "changed\r\n");
    EXPECT_EQ(file_bytes(at(std::string("away/sub/") + c.archive)), before);
    EXPECT_EQ(testing_support::directory_names(at("away/sub")),
              (std::set<std::string>{".", "..", c.archive}));
  }
}

}  // namespace
