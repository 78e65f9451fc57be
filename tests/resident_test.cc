// zelvo starts each bundled archiver once for the run and hands it one
// archive after another: what every archive gets, and what zelvo says, are
// what a program started for each would give; one that dies costs the
// archive in hand, named, and is started again for the next.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::file_bytes;
using testing_support::quoted;
using testing_support::shell;

class Resident : public testing_support::JobFixture {
 protected:
  // zelvo with args under strace, with strace_options added, in the tree:
  // its status, and the programs that each process executed (and, as
  // "signalfd4", how many signal descriptors were made).
  int traced(const std::vector<std::string>& args, const std::string& strace_options,
             std::map<std::string, int>& executed) {
    std::string words;
    for (const std::string& arg : args) words += " " + quoted(arg);
    int status = -1;
    shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) +
              " ASAN_OPTIONS=detect_leaks=0 strace -f -qqq " + (strace_options.empty() ? std::string("-e trace=execve") : strace_options) + " -o trace " +
              quoted(testing_support::bin_dir() + "/zelvo") + words + " >out 2>err",
          &status);
    // A call that another process's call interrupts comes in two lines:
    // "PID execve(...) <unfinished ...>", then "PID <... execve resumed>".
    std::ifstream trace(at("trace"));
    std::map<std::string, std::string> unfinished;  // pid: the program its execve names
    for (std::string line; std::getline(trace, line);) {
      const std::string pid = line.substr(0, line.find(' '));
      std::string program;
      if (line.find("execve(\"") != std::string::npos) {
        const std::size_t start = line.find('"') + 1;
        program = line.substr(start, line.find('"', start) - start);
        if (line.find("<unfinished ...>") != std::string::npos) {
          unfinished[pid] = program;
          continue;
        }
      } else if (line.find("<... execve resumed>") != std::string::npos) {
        program = unfinished[pid];
      } else if (line.find("signalfd4(") != std::string::npos) {
        ++executed["signalfd4"];
        continue;
      }
      if (!program.empty() && line.find("= 0") != std::string::npos) ++executed[program.substr(program.rfind('/') + 1)];
    }
    return status;
  }
};

TEST_F(Resident, OneArchiverOfEachKindServesTheWholeRun) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  for (const char* name : {"d/a.zip", "d/b.zip", "d/e/c.zip", "d/e/f/d.zip"}) make_zip(name);
  for (const char* name : {"d/a.arj", "d/e/b.arj", "d/e/f/c.arj"}) make_arj(name);
  tree_.write("cmt.txt", "New comment\r\n");
  std::map<std::string, int> executed;
  EXPECT_EQ(traced({"/S", "/F:CMT.TXT", "(C:\\D)"}, "-e trace=execve,signalfd4", executed), 0)
      << file_bytes(at("err"));
  // One descriptor for the signals while zelvo waits, for the whole run.
  EXPECT_EQ(executed, (std::map<std::string, int>{{"zelvo", 1}, {"pkzip", 1}, {"arj", 1}, {"signalfd4", 1}}));
  for (const char* name : {"d/a.zip", "d/b.zip", "d/e/c.zip", "d/e/f/d.zip"}) EXPECT_EQ(zip_comment(name), "New comment\r\n") << name;
  for (const char* name : {"d/a.arj", "d/e/b.arj", "d/e/f/c.arj"}) EXPECT_EQ(arj_comment(name), "New comment\r\n") << name;
}

// Each old archive that a copy replaced is closed before long, beside the
// run: a run over more archives than it may hold descriptors, with and
// without --jobs, comments them all and keeps their times.
TEST_F(Resident, TheOldArchivesAreLetGoOf) {
  make_arj("src/a.arj");
  std::filesystem::create_directories(at("d"));
  for (int i = 0; i < 60; ++i) std::filesystem::copy_file(at("src/a.arj"), at("d/a" + std::to_string(i) + ".arj"));
  // Each run gives every archive a new comment, and so a new copy, and puts
  // its time back through the descriptor that the archiver's report brings.
  for (const std::string run : {"1", "2"}) {
    SCOPED_TRACE(run);
    tree_.write("cmt.txt", "Comment " + run + "\r\n");
    int status = -1;
    shell("cd " + quoted(tree_.path()) + " && ulimit -n 40 && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
              quoted(testing_support::bin_dir() + "/zelvo") + (run == "2" ? " --jobs 4" : "") +
              " /P /F:CMT.TXT '(C:\\D)' >out 2>err",
          &status);
    EXPECT_EQ(status, 0) << file_bytes(at("err"));
    for (int i = 0; i < 60; ++i) EXPECT_EQ(arj_comment("d/a" + std::to_string(i) + ".arj"), "Comment " + run + "\r\n");
  }
}

// The archiver is killed as it is about to put the second archive's new
// file in place: that archive is named and left as it was, and a new
// archiver treats the third.
TEST_F(Resident, AKilledArchiverCostsTheArchiveInHandNamed) {
  if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  tree_.write("cmt.txt", "New comment\r\n");
  for (const std::string kind : {"zip", "arj"}) {
    SCOPED_TRACE(kind);
    std::filesystem::remove_all(at("d"));
    for (const char* name : {"d/a.", "d/b.", "d/c."}) {
      if (kind == "zip") make_zip(name + kind);
      else make_arj(name + kind);
    }
    const std::string before = file_bytes(at("d/b." + kind));
    std::map<std::string, int> executed;
    EXPECT_EQ(traced({"/F:CMT.TXT", "(C:\\D)"}, "-e trace=execve,renameat2 -e inject=renameat2:signal=SIGKILL:when=2", executed), 4);
    EXPECT_EQ(file_bytes(at("err")), "zelvo: c:\\d\\b." + kind +
                                         ": the archiver command was ended by signal 9\r\n"
                                         "zelvo: 1 of 3 archives were not commented.\r\n");
    EXPECT_EQ(executed[kind == "zip" ? "pkzip" : "arj"], 2);
    EXPECT_EQ(file_bytes(at("d/b." + kind)), before);
    for (const std::string name : {"d/a.", "d/c."}) {
      if (kind == "zip") EXPECT_EQ(zip_comment(name + kind), "New comment\r\n");
      else EXPECT_EQ(arj_comment(name + kind), "New comment\r\n");
    }
    // A run after it finds the copy that the kill left, and ends it.
    EXPECT_EQ(zelvo({"/F:CMT.TXT", "(C:\\D)"}).status, 0);
    EXPECT_EQ(testing_support::directory_names(at("d")),
              (std::set<std::string>{".", "..", "a." + kind, "b." + kind, "c." + kind}));
  }
}

// One archive's work leaves nothing to the next: a mixed tree, with
// archives that fail in every way between good ones, gives the same bytes
// on both outputs, the same status and the same archives as a run that
// starts a program through the interpreter for each.
TEST_F(Resident, EachArchiveIsTreatedAsByAProgramOfItsOwn) {
  tree_.write("cmt.txt", "New comment\r\n");
  // Made once, and copied for each run, as the archivers that make them
  // write the time into them.
  {
    make_zip("d/a.zip");
    make_zip("d/b.zip");
    chmod(at("d/b.zip").c_str(), 0444);
    tree_.write("d/c.zip", "PK not a zip at all");
    make_zip("d/d.zip");
    std::ofstream(at("d/d.zip"), std::ios::app) << "stray";
    make_arj("d/e.arj");
    tree_.write("d/f.arj", std::string("\x60\xea", 2) + "not an arj");
    make_arj("d/g.arj");
    chmod(at("d/g.arj").c_str(), 0444);
    make_zip("d/h.zip", std::string(70000, 'x').substr(0, 65000));
    make_arj("d/i.arj");
    // Names that begin as a descriptor named in a request does.
    make_zip("d/@1.zip");
    make_arj("d/@x.arj");
    std::filesystem::rename(at("d"), at("model"));
  }
  auto make_tree = [&] {
    std::filesystem::remove_all(at("d"));
    std::filesystem::copy(at("model"), at("d"), std::filesystem::copy_options::recursive);
  };
  const char* names[] = {"a.zip", "b.zip", "c.zip", "d.zip", "e.arj", "f.arj", "g.arj", "h.zip", "i.arj", "@1.zip", "@x.arj"};
  const std::vector<std::vector<std::string>> cases = {
      {"/F:CMT.TXT", "/M", "/P", "(C:\\D)"}, {"/F:CMT.TXT", "/R", "/M", "(C:\\D)"}, {"/D", "/R", "/P", "(C:\\D)"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    make_tree();
    const testing_support::ProgramRun resident = zelvo(args);
    std::map<std::string, std::string> left;
    for (const char* name : names) left[name] = file_bytes(at(std::string("d/") + name));
    make_tree();
    const testing_support::ProgramRun started = zelvo(args, {"COMSPEC=" + testing_support::bin_dir() + "/command"});
    EXPECT_EQ(resident.status, started.status);
    EXPECT_EQ(resident.stdout_bytes, started.stdout_bytes);
    EXPECT_EQ(resident.stderr_bytes, started.stderr_bytes);
    for (const char* name : names) EXPECT_EQ(left[name], file_bytes(at(std::string("d/") + name))) << name;
    EXPECT_NE(resident.stderr_bytes.find("c.zip"), std::string::npos) << resident.stderr_bytes;
    EXPECT_EQ(resident.stderr_bytes.find("@"), std::string::npos) << resident.stderr_bytes;
  }
}

}  // namespace
