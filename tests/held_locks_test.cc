// An uploader (nobody, 65534) who owns the listed directory and its
// archives holds their locks, or the directory's, against a run as root:
// the run waits only so long, passes each such archive over by name, ends
// with status 4 and changes nothing of it. A stop signal sent to zelvo
// alone while its archiver waits ends the run at once: the archiver gets
// it, the file's attributes and time go back, and zelvo dies of it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dos/file_lock.h"
#include "files.h"
#include "lock_holder.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::directory_names;
using testing_support::file_bytes;
using testing_support::kNobody;
using testing_support::LockHolder;
using testing_support::quoted;
using testing_support::shell;
using testing_support::snapshot;
using testing_support::Snapshot;

constexpr const char* kComment = "Comment from the locks test\r\n";
// Guards against a hang, far beyond the lock deadline: not a speed goal.
constexpr unsigned kHangGuardSeconds = 30;

class HeldLocks : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the run is root's, the locks another user's";
    ASSERT_EQ(access("/usr/bin/arj", X_OK), 0) << "Debian's arj is needed";
    // The uploader reaches his own directory, as on a real server.
    chmod(tree_.path().c_str(), 0755);
    tree_.write("CMT.TXT", kComment);
    tree_.write("src/member.txt", std::string(30000, 'm'));
    int status = -1;
    shell("cd " + quoted(at("src")) + " && zip -q -X base.zip member.txt && /usr/bin/arj a -y base.arj member.txt",
          &status, true);
    ASSERT_EQ(status, 0);
    std::filesystem::create_directory(at("up"));
    ASSERT_EQ(chown(at("up").c_str(), kNobody, kNobody), 0);
  }

  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  // An archive of the uploader's in up/, with the given mode and
  // user.DOSATTRIB (none when empty).
  void upload(const std::string& name, mode_t mode = 0644, const std::string& dos_attrib = "") const {
    const std::string path = at("up/" + name);
    std::filesystem::copy_file(at(name.ends_with(".ZIP") ? "src/base.zip" : "src/base.arj"), path,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    if (!dos_attrib.empty()) {
      ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", dos_attrib.data(), dos_attrib.size(), 0), 0);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  bool commented(const std::string& name) const {
    return file_bytes(at("up/" + name)).find(kComment) != std::string::npos;
  }

  // zelvo run as root in the tree, C: the tree, with the extra environment.
  testing_support::ProgramRun zelvo(const std::vector<std::string>& args, testing_support::Inherited inherited = {},
                                    std::vector<std::string> env = {}) {
    inherited.alarm_seconds = kHangGuardSeconds;
    env.push_back("ZELVO_DRIVES=C=" + tree_.path());
    return testing_support::run_program_binary("zelvo", args, testing_support::Stdout::kFile, tree_.path(), env,
                                               inherited);
  }

  testing_support::TempTree tree_;
};

TEST_F(HeldLocks, AnArchiveThatAnotherUserKeepsLockedIsPassedOver) {
  upload("A.ZIP", 0444);
  upload("B.ARJ", 0644, "0x22");
  upload("C.ZIP");
  upload("D.ARJ");
  const Snapshot before = snapshot(at("up"));
  LockHolder uploader({at("up/A.ZIP"), at("up/B.ARJ")});
  ASSERT_EQ(uploader.problem(), "");

  const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "/R", "/P", "(C:\\UP)"});
  EXPECT_EQ(run.signal, 0) << "the run did not end by itself";
  EXPECT_EQ(run.status, 4);
  // zelvo takes each archive's lock before it changes anything, and hands
  // it to the archiver: it is zelvo that finds these held.
  for (const char* said : {"zelvo: c:\\up\\a.zip: locked by another process\r\n",
                           "zelvo: c:\\up\\b.arj: locked by another process\r\n",
                           "zelvo: 2 of 4 archives were not commented.\r\n"})
    EXPECT_NE(run.stderr_bytes.find(said), std::string::npos) << said << " not in:\n" << run.stderr_bytes;
  const Snapshot after = snapshot(at("up"));
  for (const char* name : {"A.ZIP", "B.ARJ"}) EXPECT_TRUE(after.at(name) == before.at(name)) << name;
  for (const char* name : {"C.ZIP", "D.ARJ"}) EXPECT_TRUE(commented(name)) << name;
  EXPECT_EQ(directory_names(at("up")), (std::set<std::string>{".", "..", "A.ZIP", "B.ARJ", "C.ZIP", "D.ARJ"}));
}

// The run waits for what others hold once, not once for each: 50 archives
// locked by the uploader (his own, and root's that he can read) cost it one
// deadline in all, and every other archive is commented.
TEST_F(HeldLocks, ManyLockedArchivesCostTheRunOneDeadline) {
  std::filesystem::create_directory(at("root"));
  std::vector<std::string> locked;
  for (int i = 0; i < 60; ++i) {
    const std::string name = std::string(i % 2 ? "A" : "Z") + std::to_string(i) + (i % 2 ? ".ARJ" : ".ZIP");
    upload(name);
    if (i % 6 != 0) locked.push_back(at("up/" + name));
  }
  for (const char* name : {"R1.ZIP", "R2.ARJ"}) {
    std::filesystem::copy_file(at(std::string("src/base.") + (std::string(name).ends_with(".ZIP") ? "zip" : "arj")),
                               at(std::string("root/") + name));
  }
  locked.push_back(at("root/R1.ZIP"));
  locked.push_back(at("root/R2.ARJ"));
  ASSERT_EQ(locked.size(), 52u);
  LockHolder uploader(locked);
  ASSERT_EQ(uploader.problem(), "");

  const auto began = std::chrono::steady_clock::now();
  const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "/P", "(C:\\UP C:\\ROOT)"});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(run.signal, 0) << "the run did not end by itself";
  EXPECT_EQ(run.status, 4);
  // One deadline and the run's own work, not 52 deadlines.
  EXPECT_LT(took, dos::kLockDeadline + std::chrono::seconds(10));
  EXPECT_NE(run.stderr_bytes.find("zelvo: 52 of 62 archives were not commented.\r\n"), std::string::npos)
      << run.stderr_bytes;
  for (const std::string& path : locked) {
    std::string dos_name = "c:\\" + path.substr(tree_.path().size() + 1);
    std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
    std::transform(dos_name.begin(), dos_name.end(), dos_name.begin(), ::tolower);
    EXPECT_NE(run.stderr_bytes.find("zelvo: " + dos_name + ": locked by another process\r\n"), std::string::npos)
        << dos_name;
  }
  for (int i = 0; i < 60; i += 6)
    EXPECT_TRUE(commented(std::string(i % 2 ? "A" : "Z") + std::to_string(i) + (i % 2 ? ".ARJ" : ".ZIP"))) << i;
}

// An archive passed over while it was locked and treated once it is let go
// shows on the screen where the walk found it: the screen and its copy are
// those of a run in which nothing was locked.
TEST_F(HeldLocks, WhatAnArchiveTriedAgainShowsComesWhereTheWalkFoundIt) {
  const std::vector<std::string> names = {"A.ZIP", "B.ARJ", "C.ZIP", "D.ARJ", "E.ZIP"};
  const std::vector<std::string> args = {"/F:C:\\CMT.TXT", "/M", "/R", "(C:\\UP C:\\NONE)"};
  auto fresh = [&] {
    for (const std::string& name : names) upload(name, name == "C.ZIP" ? 0444 : 0644);
  };
  fresh();
  const testing_support::ProgramRun plain = zelvo(args);
  ASSERT_EQ(plain.status, 4) << plain.stderr_bytes;  // C:\NONE passed over
  fresh();
  std::optional<LockHolder> uploader(std::in_place, std::vector<std::string>{at("up/B.ARJ"), at("up/C.ZIP")});
  ASSERT_EQ(uploader->problem(), "");
  testing_support::Inherited inherited;
  inherited.meanwhile = [&](pid_t) {
    usleep(1'000'000);
    uploader.reset();
  };
  const testing_support::ProgramRun held = zelvo(args, inherited);
  EXPECT_EQ(held.status, 4) << held.stderr_bytes;
  EXPECT_EQ(held.stdout_bytes, plain.stdout_bytes);
  EXPECT_EQ(held.stderr_bytes, plain.stderr_bytes);
  for (const std::string& name : names) EXPECT_TRUE(commented(name)) << name;
}

// The uploader's read leases (SIGIO ignored) make no one wait: a small ZIP
// is written anew and renamed over, which needs no writable open, and one
// whose comment is right already is left as it is; a large one, which would
// be changed in place, is in use, tried again within the run's deadline,
// and then named.
TEST_F(HeldLocks, ReadLeasesAreNoWaitAndAnArchiveLeftInUseCostsOneDeadline) {
  tree_.write("src/big.bin", std::string(3 << 20, 'b'));
  int status = -1;
  shell("cd " + quoted(at("src")) + " && zip -q -X -0 big.zip big.bin", &status, true);
  ASSERT_EQ(status, 0);
  std::vector<std::string> leased;
  // Commented by a run before, alone.
  upload("DONE.ZIP");
  ASSERT_EQ(zelvo({"/F:C:\\CMT.TXT", "(C:\\UP)"}).status, 0);
  leased.push_back(at("up/DONE.ZIP"));
  for (int i = 0; i < 5; ++i) {
    upload("S" + std::to_string(i) + ".ZIP");
    leased.push_back(at("up/S" + std::to_string(i) + ".ZIP"));
  }
  const std::string done_before = file_bytes(at("up/DONE.ZIP"));
  std::filesystem::copy_file(at("src/big.zip"), at("up/BIG.ZIP"));
  ASSERT_EQ(chown(at("up/BIG.ZIP").c_str(), kNobody, kNobody), 0);
  leased.push_back(at("up/BIG.ZIP"));
  const std::string big_before = file_bytes(at("up/BIG.ZIP"));
  LockHolder uploader(leased, testing_support::Hold::kReadLease);
  ASSERT_EQ(uploader.problem(), "");

  const auto began = std::chrono::steady_clock::now();
  const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "/R", "/P", "(C:\\UP)"});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 4);
  EXPECT_LT(took, dos::kLockDeadline + std::chrono::seconds(10));
  EXPECT_EQ(run.stderr_bytes,
            "pkzip: c:\\up\\big.zip: in use: another process has it open\r\n"
            "zelvo: c:\\up\\big.zip: the archiver command failed (status 1)\r\n"
            "zelvo: 1 of 7 archives were not commented.\r\n");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(commented("S" + std::to_string(i) + ".ZIP")) << i;
  EXPECT_TRUE(file_bytes(at("up/DONE.ZIP")) == done_before);
  EXPECT_TRUE(file_bytes(at("up/BIG.ZIP")) == big_before);
}

// A write lease on one of his files makes opening it fail at once: the file
// is named as in use and counted, and the rest of its directory and the
// directories below are treated.
TEST_F(HeldLocks, AFileLeasedForWritingIsNamedAndTheRestIsTreated) {
  upload("A.ZIP");
  upload("B.ZIP");
  std::filesystem::create_directory(at("up/SUB"));
  ASSERT_EQ(chown(at("up/SUB").c_str(), kNobody, kNobody), 0);
  upload("SUB/C.ARJ");
  const std::string before = file_bytes(at("up/A.ZIP"));
  std::optional<LockHolder> uploader(std::in_place, std::vector<std::string>{at("up/A.ZIP")},
                                     testing_support::Hold::kWriteLease);
  ASSERT_EQ(uploader->problem(), "");
  const auto began = std::chrono::steady_clock::now();
  const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "/S", "(C:\\UP)"});
  // Not the lease's break time (45 s by default): no open waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  // Let go before the test reads the file, which would wait for the lease.
  uploader.reset();
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.stderr_bytes,
            "zelvo: c:\\up\\a.zip: in use: another process holds a lease on it\r\n"
            "zelvo: 1 file was not done as asked.\r\n");
  EXPECT_TRUE(file_bytes(at("up/A.ZIP")) == before);
  EXPECT_TRUE(commented("B.ZIP"));
  EXPECT_TRUE(commented("SUB/C.ARJ"));
}

// Where the file system has no unnamed files, arj names its copy without
// any lock on the directory (a sweep leaves an unmarked copy alone, and a
// marked one is locked already): a directory lock that the uploader keeps
// holds nothing up.
TEST_F(HeldLocks, ArjsNamedCopyNeedsNoDirectoryLockThatAnotherUserCouldKeep) {
  if (!testing_support::can_refuse_unnamed_files()) GTEST_SKIP() << "no seccomp filter to refuse unnamed files here";
  upload("B.ARJ");
  upload("C.ZIP");
  testing_support::Inherited no_unnamed;
  no_unnamed.no_unnamed_files = true;
  LockHolder uploader({at("up")});
  ASSERT_EQ(uploader.problem(), "");
  const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "(C:\\UP)"}, no_unnamed);
  EXPECT_EQ(run.signal, 0) << "the run did not end by itself";
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_TRUE(commented("B.ARJ"));
  EXPECT_TRUE(commented("C.ZIP"));
  EXPECT_EQ(directory_names(at("up")), (std::set<std::string>{".", "..", "B.ARJ", "C.ZIP"}));
}

// The process id of a child of parent whose name is one of names, once one
// is there (0 when none came within the guard's time).
pid_t child_named(pid_t parent, const std::set<std::string>& names) {
  for (int tries = 0; tries < 2000; ++tries) {
    DIR* processes = opendir("/proc");
    pid_t found = 0;
    while (const dirent* entry = processes != nullptr ? readdir(processes) : nullptr) {
      if (found != 0 || entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      // "pid (name) state ppid ..."; the name may hold blanks and brackets.
      const std::string stat = file_bytes(std::string("/proc/") + entry->d_name + "/stat");
      const std::size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string name = stat.substr(open + 1, close - open - 1);
      const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
      if (ppid == parent && names.count(name) != 0) found = static_cast<pid_t>(std::atoi(entry->d_name));
    }
    if (processes != nullptr) closedir(processes);
    if (found != 0) return found;
    usleep(10000);
  }
  return 0;
}

TEST_F(HeldLocks, AStopSignalSentToZelvoAloneWhileTheLockIsWaitedForEndsTheRunAtOnce) {
  for (const char* archive : {"A.ZIP", "B.ARJ"}) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(archive) + ", signal " + std::to_string(signal_number));
      for (const auto& entry : std::filesystem::directory_iterator(at("up"))) std::filesystem::remove_all(entry);
      // Read-only and hidden: /R clears both, /P keeps the time, and both
      // must be back when the run ends.
      upload(archive, 0444, "0x22");
      const Snapshot before = snapshot(at("up"));
      LockHolder uploader({at("up/" + std::string(archive))});
      ASSERT_EQ(uploader.problem(), "");
      testing_support::Inherited inherited;
      // zelvo takes the archive's lock itself before it starts the
      // archiver: the run is waiting for it well within this time.
      inherited.meanwhile = [&](pid_t pid) {
        usleep(300'000);
        kill(pid, signal_number);
      };
      const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "/R", "/P", "(C:\\UP)"}, inherited);
      EXPECT_EQ(run.signal, signal_number) << run.stderr_bytes;
      // It did not wait out the deadline: the signal ended the wait.
      EXPECT_EQ(run.stderr_bytes.find("locked by another process"), std::string::npos) << run.stderr_bytes;
      EXPECT_TRUE(snapshot(at("up")) == before);
    }
  }
}

// Under nohup zelvo ignores SIGHUP, and its command starts with every
// signal at its default: a SIGHUP sent to zelvo then is not passed on (a
// signal held back is kept even where it is ignored), and the command
// goes on to comment the archive.
TEST_F(HeldLocks, ASignalThatZelvoIgnoresIsNotPassedOn) {
  upload("A.ZIP");
  tree_.write("nap", "#!/bin/sh\nsleep 1\nexec " + quoted(testing_support::bin_dir() + "/command") + " \"$@\"\n");
  ASSERT_EQ(chmod(at("nap").c_str(), 0755), 0);
  testing_support::Inherited inherited;
  inherited.ignored = {SIGHUP};
  inherited.meanwhile = [&](pid_t pid) {
    ASSERT_NE(child_named(pid, {"nap"}), 0) << "the command never started";
    kill(pid, SIGHUP);
  };
  const testing_support::ProgramRun run = zelvo({"/F:C:\\CMT.TXT", "(C:\\UP)"}, inherited, {"COMSPEC=" + at("nap")});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0) << run.stderr_bytes;
  EXPECT_TRUE(commented("A.ZIP"));
}

// An archiver that ignores the stop signals is killed once its grace is
// over, and the run still ends by the signal with the file put back.
TEST_F(HeldLocks, AnArchiverThatIgnoresTheStopSignalIsKilledAfterItsGrace) {
  upload("A.ZIP", 0444, "0x22");
  const Snapshot before = snapshot(at("up"));
  tree_.write("deaf", "#!/usr/bin/python3\nimport signal, time\n"
                      "for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):\n"
                      "    signal.signal(s, signal.SIG_IGN)\n"
                      "open('" + at("deaf.ready") + "', 'w').close()\n"
                      "time.sleep(60)\n");
  ASSERT_EQ(chmod(at("deaf").c_str(), 0755), 0);
  testing_support::Inherited inherited;
  pid_t archiver = 0;
  inherited.meanwhile = [&](pid_t pid) {
    archiver = child_named(pid, {"deaf", "python3"});
    for (int tries = 0; tries < 2000 && access(at("deaf.ready").c_str(), F_OK) != 0; ++tries) usleep(10000);
    kill(pid, SIGTERM);
  };
  const testing_support::ProgramRun run =
      zelvo({"/F:C:\\CMT.TXT", "/R", "/P", "(C:\\UP)"}, inherited, {"COMSPEC=" + at("deaf")});
  ASSERT_NE(archiver, 0) << "the command never started";
  EXPECT_EQ(run.signal, SIGTERM) << run.stderr_bytes;
  EXPECT_TRUE(snapshot(at("up")) == before);
  EXPECT_TRUE(kill(archiver, 0) != 0 && errno == ESRCH) << "the command outlived the run";
}

}  // namespace
