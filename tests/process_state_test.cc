// What the programs inherit from whoever starts them: a current directory
// that cannot be read, and ignored or held-back signals. Neither may change
// what is resolved or how a run ends.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"

namespace {

using testing_support::Inherited;
using testing_support::ProgramRun;
using testing_support::quoted;
using testing_support::snapshot;
using testing_support::Stdout;

// C: is tree/c and D: tree/d; the rest of the tree lies beyond every drive.
class ProcessState : public testing_support::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    make_zip("c/dl/a.zip");
    make_arj("c/dl/b.arj");
    make_zip("outside/o.zip");
    std::filesystem::create_directories(at("d"));
    tree_.write("c/CMT.TXT", "new comment\r\n");
  }
  ProgramRun run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const Inherited& inherited, const std::vector<std::string>& env = {}) const {
    std::vector<std::string> full_env{"ZELVO_DRIVES=C=" + at("c") + ";D=" + at("d"),
                                      "PATH=" + at("bin") + ":/usr/bin:/bin"};
    full_env.insert(full_env.end(), env.begin(), env.end());
    return testing_support::run_program_binary(program, args, Stdout::kFile, at(cwd), full_env, inherited);
  }
};

TEST_F(ProcessState, FromARemovedDirectoryNoRelativeNameResolves) {
  const testing_support::Snapshot before = snapshot(tree_.path());
  Inherited removed;
  removed.cwd_removed = true;
  const std::string unreadable = ": the current directory cannot be read\r\n";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"zelvo", {"/D", "/S", "/M", "(.", "dl", "..\\dl", "c:dl)"}, 4,
       "Not processing ., its full path can't be formed.\r\n"
       "Not processing dl, its full path can't be formed.\r\n"
       "Not processing ..\\dl, its full path can't be formed.\r\n"
       "Not processing c:dl, its full path can't be formed.\r\n",
       "zelvo: 0 archives commented, 0 already the same, 0 not commented; 0 files passed over by the guard; 4 list "
       "entries passed over.\r\n"},
      {"command", {"/c", "cat <CMT.TXT"}, 1, "", "command: cannot open CMT.TXT for \"<\"" + unreadable},
      {"command", {"/c", "cat c:\\cmt.txt >>OUT.TXT"}, 1, "", "command: cannot open OUT.TXT for \">>\"" + unreadable},
      {"command", {"/c", "dl\\prog"}, 127, "", "command: cannot run dl\\prog" + unreadable},
      {"pkzip", {"-z", "A.ZIP"}, 1, "", "pkzip: A.ZIP" + unreadable},
      {"arj", {"c", "c:\\dl\\b.arj", "-zCMT.TXT"}, 1, "", "arj: cannot read comment file CMT.TXT" + unreadable},
      {"arj", {"c", "dl\\b.arj", "-znul"}, 1, "", "arj: dl\\b.arj" + unreadable},
      // The archives are named from the root, but the comment file is not:
      // said once, before the walk.
      {"zelvo", {"/F:CMT.TXT", "/M", "(C:\\DL)"}, 5, "",
       "zelvo: cannot read the comment file CMT.TXT: the current directory cannot be read (it lies on no drive, or "
       "is gone); nothing was walked\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (" " + c.args.back()));
    std::filesystem::create_directories(at("c/gone"));
    ProgramRun r = run(c.program, c.args, "c/gone", removed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.stdout_bytes, c.out);
    EXPECT_EQ(r.stderr_bytes, c.err);
    EXPECT_FALSE(std::filesystem::exists(at("c/gone")));
  }
  EXPECT_EQ(snapshot(tree_.path()), before);
  EXPECT_EQ(zip_comment("c/dl/a.zip"), "old zip comment");
}

// The notes with signals 32 and 33 taken out of each "SigIgn:" mask: the C
// library keeps them for itself and its posix_spawn leaves them ignored in
// a child, whatever the parent asks.
std::string without_library_signals(const std::string& notes) {
  std::string out;
  std::istringstream lines(notes);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SigIgn:\t", 0) == 0) {
      unsigned long long mask = std::stoull(line.substr(8), nullptr, 16) & ~(3ull << 31);
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", mask);
      line = std::string("SigIgn:\t") + hex;
    }
    out += line + "\n";
  }
  return out;
}

TEST_F(ProcessState, InheritedSignalsChangeNothing) {
  Inherited hostile;
  hostile.ignored = {SIGCHLD, SIGTERM, SIGPIPE, SIGHUP, SIGINT, SIGUSR1};
  hostile.blocked = {SIGCHLD, SIGTERM, SIGINT, SIGQUIT, SIGUSR2};
  hostile.alarm_seconds = 60;
  const std::string clean = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";

  ProgramRun r = run("zelvo", {"/F:CMT.TXT", "/M", "(C:\\DL)"}, "c", hostile);
  EXPECT_EQ(r.status, 0) << r.stderr_bytes;
  EXPECT_EQ(r.stderr_bytes,
            "zelvo: 2 archives commented, 0 already the same, 0 not commented; 0 files passed over by the guard; 0 "
            "list entries passed over.\r\n");
  EXPECT_EQ(zip_comment("c/dl/a.zip"), "new comment\r\n");
  EXPECT_NE(arj_comment("c/dl/b.arj").find("new comment"), std::string::npos) << arj_comment("c/dl/b.arj");
  EXPECT_TRUE(archive_tests_ok("c/dl/a.zip"));
  EXPECT_TRUE(archive_tests_ok("c/dl/b.arj"));

  // The interpreter that zelvo starts notes what it got, then runs a program
  // on the PATH through the bundled interpreter, which notes what it got.
  // Each note comes from grep, which inherits the shell's state: a shell
  // that runs a script keeps what it inherited.
  const std::string note = "grep -E '^Sig(Ign|Blk):' /proc/self/status >>";
  tree_.write("probe/command", "#!/bin/sh\n" + note + quoted(at("probe/interpreter")) + "\nexec " +
                                   quoted(testing_support::bin_dir() + "/command") + " /c sigshow\n");
  tree_.write("bin/sigshow", "#!/bin/sh\nexec " + note + quoted(at("probe/program")) + "\n");
  chmod(at("probe/command").c_str(), 0755);
  chmod(at("bin/sigshow").c_str(), 0755);
  r = run("zelvo", {"/D", "(C:\\DL)"}, "c", hostile, {"COMSPEC=" + at("probe/command")});
  EXPECT_EQ(r.status, 0) << r.stderr_bytes;
  EXPECT_EQ(without_library_signals(tree_.read("probe/interpreter")), clean + clean);
  EXPECT_EQ(tree_.read("probe/program"), clean + clean);

  // Started by any other parent, the interpreter clears the state too.
  r = run("command", {"/c", "sigshow"}, "c", hostile);
  EXPECT_EQ(r.status, 0) << r.stderr_bytes;
  EXPECT_EQ(tree_.read("probe/program"), clean + clean + clean);
}

}  // namespace
