// --jobs N keeps up to N archives changing at once: everything that the
// run shows and leaves is what a run one archive at a time shows and leaves.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"
#include "lock_holder.h"
#include "program_runner.h"
#include "shell.h"
#include "tmux.h"

namespace {

using testing_support::quoted;

class Jobs : public testing_support::JobFixture {
 protected:
  // A tree with every kind of file the run meets, made once (the archivers
  // that make archives write the time into them) and copied for each run.
  void make_model() {
    for (int i = 0; i < 12; ++i) make_zip("model/z" + std::to_string(i) + ".zip");
    for (int i = 0; i < 6; ++i) make_arj("model/a" + std::to_string(i) + ".arj");
    make_zip("model/ro.zip");
    chmod(at("model/ro.zip").c_str(), 0444);
    make_arj("model/hid.arj");
    setxattr(at("model/hid.arj").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
    tree_.write("model/junk.zip", "PK but nothing more");
    make_zip("model/stray.zip");
    std::ofstream(at("model/stray.zip"), std::ios::app) << "stray";
    tree_.write("model/bad.arj", std::string("\x60\xea", 2) + "not an arj");
    make_zip("model/same.zip", "New comment\r\n");
    tree_.write("model/notes.txt", "not an archive\n");
    for (int i = 0; i < 5; ++i) make_zip("model/sub/s" + std::to_string(i) + ".zip");
    make_arj("model/sub/deeper/x.arj");
    tree_.write("model/sub/deeper/junk.arj", std::string("\x60\xea", 2));
    tree_.write("cmt.txt", "New comment\r\n");
    tree_.write("long.txt", std::string(3000, 'x'));
  }
  // A copy with the model's times and extended attributes.
  void fresh_tree() {
    std::filesystem::remove_all(at("d"));
    testing_support::shell("cp -a " + quoted(at("model")) + " " + quoted(at("d")));
  }
  // What a run left in the tree; the times only when they were to be kept.
  testing_support::Snapshot left(bool times_kept) {
    testing_support::Snapshot facts = testing_support::snapshot(at("d"));
    for (auto& [name, entry] : facts)
      if (!times_kept || entry.kind == "dir") entry.mtime_ns = 0;
    return facts;
  }
  // run(jobs) on a fresh tree with "1" and then "4": the same status, the
  // same bytes on both outputs, the same tree left. The first run's result.
  template <typename Runner>
  testing_support::ProgramRun expect_four_as_one(const Runner& run, bool times_kept);
};

// The entries in which two snapshots differ, and how.
std::string differences(const testing_support::Snapshot& a, const testing_support::Snapshot& b) {
  std::string said;
  for (const auto& [name, facts] : a) {
    const auto other = b.find(name);
    if (other == b.end()) said += name + ": only in the first\n";
    else if (!(other->second == facts))
      said += name + ": mode " + std::to_string(facts.mode) + "/" + std::to_string(other->second.mode) + ", time " +
              std::to_string(facts.mtime_ns) + "/" + std::to_string(other->second.mtime_ns) + ", xattrs " +
              facts.xattrs + "/" + other->second.xattrs + (facts.bytes == other->second.bytes ? "" : ", bytes") + "\n";
  }
  for (const auto& [name, facts] : b)
    if (a.find(name) == a.end()) said += name + ": only in the second\n";
  return said;
}

template <typename Runner>
testing_support::ProgramRun Jobs::expect_four_as_one(const Runner& run, bool times_kept) {
  const testing_support::ProgramRun one = run("1");
  const testing_support::Snapshot after_one = left(times_kept);
  const testing_support::ProgramRun four = run("4");
  EXPECT_EQ(four.status, one.status);
  EXPECT_EQ(four.stdout_bytes, one.stdout_bytes);
  EXPECT_EQ(four.stderr_bytes, one.stderr_bytes);
  EXPECT_EQ(differences(left(times_kept), after_one), "");
  return one;
}

TEST_F(Jobs, FourGiveTheBytesOfOne) {
  make_model();
  const std::vector<std::vector<std::string>> cases = {
      {"/F:CMT.TXT", "/M", "/P", "/S", "(C:\\D C:\\D\\SUB)"},
      {"/F:CMT.TXT", "/R", "/P", "/S", "(C:\\D)"},
      {"--summary", "/D", "/S", "(C:\\D)"},
      {"/F:LONG.TXT", "/M", "/S", "(C:\\D)"},
      {"--dry-run", "/F:CMT.TXT", "/R", "/S", "(C:\\D)"},
  };
  for (const auto& switches : cases) {
    SCOPED_TRACE(testing::PrintToString(switches));
    const bool times_kept = std::find(switches.begin(), switches.end(), "/P") != switches.end();
    auto run = [&](const char* jobs) {
      fresh_tree();
      std::vector<std::string> args = {"--jobs", jobs};
      args.insert(args.end(), switches.begin(), switches.end());
      return zelvo(args);
    };
    const testing_support::ProgramRun one = expect_four_as_one(run, times_kept);
    // And the runs did the work: failures named, archives commented.
    EXPECT_EQ(one.status, 4) << one.stderr_bytes;
    EXPECT_NE(one.stderr_bytes.find("junk.zip"), std::string::npos) << one.stderr_bytes;
  }
  // A list that names a directory and one below it reaches those archives
  // twice: the second visit finds the first one's work done.
  fresh_tree();
  const testing_support::ProgramRun twice = zelvo({"--jobs", "8", "/F:CMT.TXT", "/M", "/S", "(C:\\D C:\\D\\SUB)"});
  EXPECT_NE(twice.stderr_bytes.find("already the same"), std::string::npos) << twice.stderr_bytes;
  EXPECT_EQ(zip_comment("d/sub/s0.zip"), "New comment\r\n");
}

// An archive that another process holds for a while is passed over and
// tried again; what it shows still comes where the walk found it.
TEST_F(Jobs, AnArchiveHeldForAWhileKeepsItsPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "the lock is held as another user, which needs root";
  make_model();
  // The holder, as another user, reaches the tree.
  chmod(tree_.path().c_str(), 0755);
  auto run = [&](const char* jobs) {
    fresh_tree();
    testing_support::ProgramRun result;
    {
      auto holder = std::make_unique<testing_support::LockHolder>(
          std::vector<std::string>{at("d/z3.zip"), at("d/sub/s1.zip")});
      EXPECT_EQ(holder->problem(), "");
      std::thread let_go([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.reset();
      });
      result = zelvo({"--jobs", jobs, "/F:CMT.TXT", "/M", "/P", "/S", "(C:\\D)"});
      let_go.join();
    }
    return result;
  };
  expect_four_as_one(run, true);
  EXPECT_EQ(zip_comment("d/z3.zip"), "New comment\r\n");
  EXPECT_EQ(zip_comment("d/sub/s1.zip"), "New comment\r\n");
}

// On a real terminal, with standard error on it too: the same screen.
TEST_F(Jobs, TheScreenIsTheSame) {
  if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  make_model();
  auto screen = [&](const char* jobs) {
    fresh_tree();
    testing_support::Tmux tmux(tree_, std::string("jobs") + jobs);
    EXPECT_TRUE(tmux.run("clear; cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                         quoted(testing_support::bin_dir() + "/zelvo") + " --jobs " + jobs +
                         " /F:CMT.TXT /M '(C:\\D\\SUB C:\\D\\SUB\\DEEPER)'; printf '\\nAFTER\\n'"));
    return tmux.screen(true);
  };
  const std::string one = screen("1");
  EXPECT_NE(one.find("AFTER"), std::string::npos) << one;
  EXPECT_NE(one.find("junk.arj"), std::string::npos) << one;
  EXPECT_EQ(screen("4"), one);
}

// A run stopped while archives are in flight finishes them: each is whole,
// its bits and time are back, no copy is left, no archiver keeps running,
// and the run ends by the signal.
TEST_F(Jobs, AStoppedRunFinishesTheArchivesInFlight) {
  tree_.write("cmt.txt", "New comment\r\n");
  make_zip("one.zip");
  std::filesystem::create_directories(at("model"));
  for (int i = 0; i < 400; ++i) {
    const std::string name = at("model/z" + std::to_string(i) + ".zip");
    std::filesystem::copy_file(at("one.zip"), name);
    chmod(name.c_str(), 0444);
  }
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    fresh_tree();
    const testing_support::Snapshot before = left(true);
    testing_support::Inherited inherited;
    inherited.meanwhile = [&](pid_t pid) {
      usleep(100'000);
      kill(pid, signal_number);
    };
    const testing_support::ProgramRun run =
        zelvo({"--jobs", "4", "/F:CMT.TXT", "/R", "/P", "(C:\\D)"}, {}, testing_support::Stdout::kFile, inherited);
    EXPECT_EQ(run.signal, signal_number) << run.stderr_bytes;
    const testing_support::Snapshot after = left(true);
    std::size_t commented = 0;
    for (const auto& [name, facts] : after) {
      const auto was = before.find(name);
      ASSERT_NE(was, before.end()) << name << " is left";
      EXPECT_EQ(facts.mode, was->second.mode) << name;
      EXPECT_EQ(facts.mtime_ns, was->second.mtime_ns) << name;
      EXPECT_TRUE(archive_tests_ok("d/" + name)) << name;
      if (facts.bytes != was->second.bytes) ++commented;
    }
    EXPECT_EQ(after.size(), before.size());
    EXPECT_LT(commented, after.size()) << "the run was not stopped before its end";
    // Every process of the run is gone: none has the tree as its directory.
    EXPECT_EQ(testing_support::shell("for p in /proc/[0-9]*; do [ \"$(readlink $p/cwd)\" = " + quoted(tree_.path()) +
                                     " ] && echo $p; done | wc -l"),
              "0\n");
  }
}

// --jobs takes a count from 1 to 64, as its own word or after "=".
TEST_F(Jobs, TheCountIsChecked) {
  tree_.write("cmt.txt", "New comment\r\n");
  make_zip("d/a.zip");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{"--jobs", "0", "/F:CMT.TXT", "(C:\\D)"}, 1, "zelvo: --jobs needs a number of archives from 1 to 64, not \"0\"\r\n"},
      {{"--jobs=65", "/F:CMT.TXT", "(C:\\D)"}, 1, "zelvo: --jobs needs a number of archives from 1 to 64, not \"65\"\r\n"},
      {{"--jobs", "two", "/F:CMT.TXT", "(C:\\D)"}, 1, "zelvo: --jobs needs a number of archives from 1 to 64, not \"two\"\r\n"},
      {{"--jobs"}, 1, "zelvo: --jobs needs a number of archives from 1 to 64, not \"\"\r\n"},
      {{"--jobs=3", "--summary", "/F:CMT.TXT", "(C:\\D)"}, 0,
       "zelvo: 1 archive commented, 0 already the same, 0 not commented; 0 files passed over by the guard; 0 list "
       "entries passed over.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const testing_support::ProgramRun run = zelvo(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.stderr_bytes, c.said);
  }
  EXPECT_EQ(zip_comment("d/a.zip"), "New comment\r\n");
}

}  // namespace
