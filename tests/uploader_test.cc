// A root run over a directory that an uploader (an unprivileged user) owns,
// while he moves things under it: bits and times saved from his bait never
// go on root's files, and a directory he moves out of the tree is left as
// it is. The moves come at set moments: an interpreter in COMSPEC says when
// the run is at the bait, before or after the archiver, and waits until the
// uploader has made his move.
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <grp.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"
#include "lock_holder.h"

namespace {

using testing_support::dos_attrib_value;
using testing_support::kNobody;
using testing_support::quoted;

constexpr timespec kBaitTime = {1111111111, 111111111};
constexpr timespec kRootTime = {1222222222, 222222222};

// What a test compares of a file or directory that must be left alone.
struct Facts {
  mode_t mode = 0;
  std::string dos_attrib;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const Facts&) const = default;
};

void PrintTo(const Facts& f, std::ostream* out) {
  *out << "mode " << std::oct << f.mode << std::dec << ", user.DOSATTRIB " << f.dos_attrib << ", mtime " << f.mtime_ns
       << ", ctime " << f.ctime_ns;
}

Facts facts_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return Facts{st.st_mode & 07777, dos_attrib_value(path),
               std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
               std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

class Uploader : public testing_support::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the run is root's, the uploader another user";
    chmod(tree_.path().c_str(), 0755);
    tree_.write("CMT.TXT", "new comment\r\n");
    for (const char* dir : {"up", "sync", "home"}) mkdir(at(dir).c_str(), 0755);
    give_to_uploader("up");
    give_to_uploader("sync");
    give_to_uploader("home");
  }

  void give_to_uploader(const std::string& relative) const {
    ASSERT_EQ(lchown(at(relative).c_str(), kNobody, kNobody), 0) << relative;
  }

  void set_time(const std::string& relative, timespec when) const {
    const timespec times[2] = {when, when};
    utimensat(AT_FDCWD, at(relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  // An archive with the bits that /R must clear: read-only and hidden.
  void guarded(const std::string& relative) {
    relative.ends_with(".zip") ? make_zip(relative) : make_arj(relative);
    ASSERT_EQ(setxattr(at(relative).c_str(), "user.DOSATTRIB", "0x23", 4, 0), 0);
    chmod(at(relative).c_str(), 0444);
  }

  // COMSPEC: an interpreter that, the first time it runs, says the run is at
  // the archive (sync/go) and waits for the uploader (sync/done), before or
  // after the bundled interpreter runs the command.
  std::string recorder(bool after_archiver) const {
    const std::string interpreter = quoted(testing_support::bin_dir() + "/command");
    const std::string go = quoted(at("sync/go")), done = quoted(at("sync/done"));
    const std::string meet = "if [ ! -e " + go + " ]; then touch " + go + "; i=0; while [ ! -e " + done +
                             " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; fi\n";
    tree_.write("bin/record", "#!/bin/sh\n" + (after_archiver ? interpreter + " \"$@\"\ns=$?\n" + meet + "exit $s\n"
                                                              : meet + "exec " + interpreter + " \"$@\"\n"));
    chmod(at("bin/record").c_str(), 0755);
    return "COMSPEC=" + at("bin/record");
  }

  // The uploader: as user 65534, waits for sync/go, makes his move, and
  // says sync/done. His exit status says whether the move was made.
  template <class Move>
  pid_t uploader(Move move) const {
    const std::string go = at("sync/go"), done = at("sync/done");
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
    for (int i = 0; access(go.c_str(), F_OK) != 0; ++i) {
      if (i == 10000) _exit(11);
      usleep(1000);
    }
    const bool moved = move();
    close(open(done.c_str(), O_CREAT | O_WRONLY, 0644));
    _exit(moved ? 0 : 12);
  }

  static int uploader_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The uploader puts a root-owned file, or exchanges a root-owned directory,
// in the place of his bait while the run has it in hand: before the
// archiver runs, or after (when the archiver has put its new file in the
// bait's place).
TEST_F(Uploader, BitsAndTimesSavedFromTheBaitNeverGoOnRootsFiles) {
  struct Case {
    const char* what;
    const char* bait;
    bool after_archiver;
    bool directory;  // a root-owned directory is exchanged with the bait
    int status;
    const char* said;  // a line on standard error holds this
  };
  const Case cases[] = {
      {"ZIP, file, before", "bait.zip", false, false, 4, "c:\\up\\bait.zip: the archiver command failed"},
      {"ZIP, file, after", "bait.zip", true, false, 4,
       "c:\\up\\bait.zip: its name no longer leads to the file that the archiver made; nothing saved was put back"},
      {"ZIP, directory, before", "bait.zip", false, true, 4, "c:\\up\\bait.zip: the archiver command failed"},
      {"ZIP, directory, after", "bait.zip", true, true, 4,
       "c:\\up\\bait.zip: its name no longer leads to the file that the archiver made; nothing saved was put back"},
      {"ARJ, file, before", "bait.arj", false, false, 4, "c:\\up\\bait.arj: the archiver command failed"},
      {"ARJ, file, after", "bait.arj", true, false, 4,
       "c:\\up\\bait.arj: its name no longer leads to the file that the archiver made; nothing saved was put back"},
      {"ARJ, directory, before", "bait.arj", false, true, 4, "c:\\up\\bait.arj: the archiver command failed"},
      {"ARJ, directory, after", "bait.arj", true, true, 4,
       "c:\\up\\bait.arj: its name no longer leads to the file that the archiver made; nothing saved was put back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(at("up"));
    std::filesystem::remove_all(at("sync"));
    for (const char* dir : {"up", "sync"}) {
      mkdir(at(dir).c_str(), 0755);
      give_to_uploader(dir);
    }
    const std::string bait = std::string("up/") + c.bait;
    guarded(bait);
    give_to_uploader(bait);
    set_time(bait, kBaitTime);
    // Root's own entry in the uploader's directory.
    const std::string victim = c.directory ? "up/rootdir" : "up/root.dat";
    if (c.directory) mkdir(at(victim).c_str(), 0755);
    else tree_.write(victim, "root's own file\n");
    set_time(victim, kRootTime);
    const Facts root_before = facts_of(at(victim));

    const std::string from = at(victim), to = at(bait);
    const bool exchange = c.directory;
    const pid_t pid = uploader([&] {
      return exchange ? renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0
                      : rename(from.c_str(), to.c_str()) == 0;
    });
    const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "/R", "/P", "(C:\\UP)"}, {recorder(c.after_archiver)});
    ASSERT_EQ(uploader_status(pid), 0) << "the uploader could not make his move";

    // Root's entry now bears the bait's name: its mode, attributes and time
    // are its own (a rename moves only its change time).
    Facts root_after = facts_of(to);
    root_after.ctime_ns = root_before.ctime_ns;
    EXPECT_EQ(root_after, root_before);
    EXPECT_EQ(run.status, c.status) << run.stderr_bytes;
    if (*c.said != '\0') {
      EXPECT_NE(run.stderr_bytes.find(std::string("zelvo: ") + c.said), std::string::npos) << run.stderr_bytes;
    }
    // The bait itself, where the exchange left it, has its bits back; the
    // archiver's new file, which the exchange took from the name, gets
    // nothing.
    if (c.directory && !c.after_archiver) {
      const Facts bait_after = facts_of(from);
      EXPECT_EQ(bait_after.mode, 0444u);
      EXPECT_EQ(bait_after.dos_attrib, "0x23");
    }
  }
}

// The uploader moves a directory of the listed one to a directory of his
// own, outside the tree, while the run is at its first archive: the second
// is left exactly as it is, and nothing new appears beside them.
TEST_F(Uploader, ADirectoryMovedOutOfTheTreeIsLeftAlone) {
  mkdir(at("up/sub").c_str(), 0755);
  give_to_uploader("up/sub");
  for (const char* archive : {"up/sub/a.zip", "up/sub/b.arj"}) {
    guarded(archive);
    set_time(archive, kRootTime);
  }
  const Facts a_before = facts_of(at("up/sub/a.zip")), b_before = facts_of(at("up/sub/b.arj"));
  const std::string b_bytes = tree_.read("up/sub/b.arj");

  const std::string from = at("up/sub"), to = at("home/sub");
  const pid_t pid = uploader([&] { return rename(from.c_str(), to.c_str()) == 0; });
  const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "/S", "/R", "/P", "(C:\\UP)"}, {recorder(false)});
  ASSERT_EQ(uploader_status(pid), 0) << "the uploader could not make his move";

  EXPECT_EQ(run.status, 4) << run.stderr_bytes;
  EXPECT_NE(run.stderr_bytes.find("zelvo: c:\\up\\sub\\b.arj: its directory has been moved from where the walk "
                                  "found it; nothing was changed\r\n"),
            std::string::npos)
      << run.stderr_bytes;
  EXPECT_EQ(facts_of(at("home/sub/b.arj")), b_before);
  EXPECT_EQ(tree_.read("home/sub/b.arj"), b_bytes);
  // The archive in hand when the directory went has its own bits back.
  Facts a_after = facts_of(at("home/sub/a.zip"));
  a_after.ctime_ns = a_before.ctime_ns;
  EXPECT_EQ(a_after, a_before);
  EXPECT_EQ(testing_support::directory_names(at("home/sub")),
            (std::set<std::string>{".", "..", "a.zip", "b.arj"}));
}

}  // namespace
