// What the user is told beyond the screen: every message of zelvo, the
// interpreter and the archivers on standard error, and the order and
// completeness of the redirected copy, through the built programs on real
// trees.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "job_fixture.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::lines_of;
using testing_support::quoted;
using testing_support::run_program_binary;
using testing_support::shell;
using testing_support::Stdout;
using Lines = std::vector<std::string>;

// The lines that zelvo itself wrote.
Lines zelvo_lines(const std::string& text) {
  Lines own;
  for (const std::string& line : lines_of(text))
    if (line.starts_with("zelvo: ")) own.push_back(line);
  return own;
}

// True when every line of text ends in CR LF, the last one included.
bool only_crlf_lines(const std::string& text) {
  if (text.empty() || !text.ends_with("\r\n")) return false;
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    if (i == 0 || text[i - 1] != '\r') return false;
  return true;
}

class Report : public testing_support::JobFixture {
 protected:
  testing_support::ProgramRun tool(const std::string& program, const std::vector<std::string>& args) {
    return run_program_binary(program, args, Stdout::kFile, tree_.path(), {"ZELVO_DRIVES=C=" + tree_.path()});
  }
};

TEST_F(Report, EveryToolEndsItsMessagesWithCrLf) {
  make_arj("a.arj");
  tree_.write("plain.zip", "PK but no archive");
  tree_.write("plain.arj", "\x60\xea but no archive");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* prefix;  // the tool that speaks
  } cases[] = {
      {"command", {}, "command: "},
      {"command", {"/c", "nosuchprogram x"}, "command: "},
      {"command", {"/c", "pkzip -z c:\\plain.zip <nul >nul"}, "pkzip: "},
      {"command", {"/c", "arj c c:\\a.arj -zc:\\missing.txt >nul"}, "arj: "},
      {"pkzip", {}, "pkzip: "},
      {"pkzip", {"-z", "c:\\missing.zip"}, "pkzip: "},
      {"arj", {}, "arj: "},
      {"arj", {"c", "c:\\plain.arj", "-znul"}, "arj: "},
  };
  for (const Case& c : cases) {
    auto run = tool(c.program, c.args);
    const std::string shown = std::string(c.program) + (c.args.empty() ? "" : " " + c.args.back());
    EXPECT_NE(run.status, 0) << shown;
    EXPECT_EQ(run.stderr_bytes.rfind(c.prefix, 0), 0u) << shown << ": " << run.stderr_bytes;
    EXPECT_TRUE(only_crlf_lines(run.stderr_bytes)) << shown << ": " << run.stderr_bytes;
  }
}

// Every archive whose command did not run or failed is named with the
// reason (an interpreter that is missing only once), after the archiver's
// own words, and the count closes standard error.
TEST_F(Report, ArchivesThatWereNotCommentedAreNamedAndCounted) {
  make_zip("d/a.zip");
  make_arj("d/b.arj");
  make_zip("d/ro.zip");
  chmod(at("d/ro.zip").c_str(), 0444);  // guarded, so not counted
  tree_.write("d/note.txt", "no archive\n");
  tree_.write("cmt.txt", "new comment");
  tree_.write("long.txt", std::string(70000, 'x'));
  tree_.write("arjlong.txt", std::string(3000, 'y'));
  make_arj("e/c.arj");
  tree_.write(std::string(110, 'N'), "new comment");
  const std::string failed_zip = "zelvo: c:\\d\\a.zip: the archiver command failed (status 1)";
  const std::string failed_arj = "zelvo: c:\\d\\b.arj: the archiver command failed (status 1)";
  const std::string none_of_two = "zelvo: 2 of 2 archives were not commented.";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    Lines own;  // zelvo's lines on standard error
  } cases[] = {
      {"all commented", {"/F:CMT.TXT", "(C:\\D)"}, {}, 0, {}},
      // Set-up faults are said once, before the walk: status 5, nothing walked.
      {"comment too long for both",
       {"/F:LONG.TXT", "(C:\\D)"},
       {},
       5,
       {"zelvo: the comment file LONG.TXT is 70000 bytes, too long for both archivers (a ZIP comment holds at most "
        "65,535 bytes, an ARJ comment 2,043); nothing was walked"}},
      // Too long for ARJ alone: said once, each ARJ counted, the ZIP commented.
      {"comment too long for ARJ",
       {"/F:ARJLONG.TXT", "(C:\\D C:\\E)"},
       {},
       4,
       {"zelvo: the comment file is 3000 bytes, over the 2,043 bytes that an ARJ comment holds: no ARJ archive is "
        "commented",
        "zelvo: 2 of 3 archives were not commented."}},
      // Looked up once, before the walk: one line, nothing walked.
      {"missing comment file",
       {"/F:MISSING.TXT", "(C:\\D)"},
       {},
       5,
       {"zelvo: cannot read the comment file MISSING.TXT (looked up from C:\\, as the archivers will): No such file "
        "or directory; nothing was walked"}},
      {"empty COMSPEC",
       {"/D", "(C:\\D)"},
       {"COMSPEC="},
       5,
       {"zelvo: no command interpreter: COMSPEC is set but empty; nothing was walked"}},
      {"missing interpreter",
       {"/D", "(C:\\D)"},
       {"COMSPEC=/nonexistent/command"},
       5,
       {"zelvo: no command interpreter: COMSPEC names /nonexistent/command, which cannot be found or run; nothing "
        "was walked"}},
      {"interpreter that cannot be run",
       {"/D", "(C:\\D)"},
       {"COMSPEC=" + at("long.txt")},
       5,
       {"zelvo: no command interpreter: COMSPEC names " + at("long.txt") + ", which cannot be found or run; nothing "
        "was walked"}},
      // The name keeps the blank that follows it.
      {"command too long",
       {"/F:" + std::string(110, 'N'), "(C:\\D)"},
       {},
       4,
       {"zelvo: c:\\d\\a.zip: the archiver command is 137 characters long, over the limit of 123; it was not run",
        "zelvo: c:\\d\\b.arj: the archiver command is 135 characters long, over the limit of 123; it was not run",
        none_of_two}},
  };
  for (const Case& c : cases) {
    auto run = zelvo(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(zelvo_lines(run.stderr_bytes), c.own) << c.name << ":\n" << run.stderr_bytes;
    if (!c.own.empty()) {
      EXPECT_TRUE(only_crlf_lines(run.stderr_bytes)) << c.name << ":\n" << run.stderr_bytes;
      EXPECT_EQ(lines_of(run.stderr_bytes).back(), c.own.back()) << c.name << ": the count comes last";
    }
  }
  // A failing archiver speaks first, then zelvo names the archive.
  tree_.write("bad.txt", std::string("a PK\x05\x06 b \0 c", 12));
  auto run = zelvo({"/F:BAD.TXT", "(C:\\D)"});
  Lines all = lines_of(run.stderr_bytes);
  ASSERT_EQ(all.size(), 5u) << run.stderr_bytes;
  EXPECT_TRUE(all[0].starts_with("pkzip: c:\\d\\a.zip: comment holds the end-record signature")) << all[0];
  EXPECT_EQ(all[1], failed_zip);
  EXPECT_TRUE(all[2].starts_with("arj: c:\\d\\b.arj: comment file holds a zero byte")) << all[2];
  EXPECT_EQ(all[3], failed_arj);
  EXPECT_EQ(zip_comment("d/a.zip"), std::string(3000, 'y')) << "as the case too long for ARJ left it";
}

// What zelvo says when an archiver's work cannot be told apart from an
// interpreter of the user's that keeps our descriptors and variables from
// it: which, and nothing put on the wrong file, at once.
TEST_F(Report, AnInterpreterThatKeepsWhatZelvoHandsOnIsNamed) {
  const std::string command = quoted(testing_support::bin_dir() + "/command");
  struct Case {
    const char* what;
    const char* script;  // before it runs our interpreter
    std::vector<std::string> switches;
    Lines own;
  } cases[] = {
      // The archiver's report of its new file does not come back: nothing
      // goes back on the old file, which no name leads to.
      {"drops the report",
       "unset ZELVO_ARCHIVE_REPORT",
       {"/R", "/P"},
       {"zelvo: c:\\d\\a.zip: it was replaced by a file that the archiver did not report; nothing saved was put back",
        "zelvo: c:\\d\\b.arj: it was replaced by a file that the archiver did not report; nothing saved was put back",
        "zelvo: 2 of 2 archives were not commented."}},
      // zelvo's lock does not come along: said at once, not after waiting
      // for zelvo itself.
      {"closes the lock",
       "eval \"exec $ZELVO_ARCHIVE_LOCK<&-\"",
       {"/R"},
       {"zelvo: c:\\d\\a.zip: the archiver command failed (status 1)",
        "zelvo: c:\\d\\b.arj: the archiver command failed (status 1)", "zelvo: 2 of 2 archives were not commented."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_zip("d/a.zip");
    make_arj("d/b.arj");
    chmod(at("d/a.zip").c_str(), 0444);
    chmod(at("d/b.arj").c_str(), 0444);
    tree_.write("cmt.txt", "new comment");
    tree_.write("interp", std::string("#!/bin/sh\n") + c.script + "\nexec " + command + " \"$@\"\n");
    ASSERT_EQ(chmod(at("interp").c_str(), 0755), 0);
    std::vector<std::string> args = {"/F:CMT.TXT"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("(C:\\D)");
    const auto began = std::chrono::steady_clock::now();
    auto run = zelvo(args, {"COMSPEC=" + at("interp")});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4)) << "a lock was waited for";
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(zelvo_lines(run.stderr_bytes), c.own) << run.stderr_bytes;
    if (c.switches.size() == 1) {
      EXPECT_NE(run.stderr_bytes.find("the lock that zelvo holds on it did not reach this program"), std::string::npos)
          << run.stderr_bytes;
    }
    std::filesystem::remove_all(at("d"));
  }
}

// A command too long for a deep tree names its archive by a shortened path.
TEST_F(Report, ACommandTooLongNamesItsArchiveInOneShortLine) {
  std::string dir = "d";
  for (int i = 0; i < 40; ++i) dir += "/level" + std::to_string(10 + i);
  make_zip(dir + "/a.zip");
  tree_.write("cmt.txt", "new comment");
  auto run = zelvo({"/F:CMT.TXT", "/S", "(C:\\D)"});
  EXPECT_EQ(run.status, 4);
  const Lines own = zelvo_lines(run.stderr_bytes);
  ASSERT_EQ(own.size(), 2u) << run.stderr_bytes;
  // Its first 40 characters and its last 57.
  EXPECT_TRUE(own[0].starts_with("zelvo: c:\\d\\level10\\level11\\level12\\level13\\lev...l43\\level44")) << own[0];
  EXPECT_NE(own[0].find("\\level49\\a.zip: the archiver command is "), std::string::npos) << own[0];
  EXPECT_LT(own[0].size(), 200u);
}

TEST_F(Report, OneFailureAmongOthersIsCountedAmongAll) {
  make_zip("d/a.zip");
  make_zip("d/c.zip");
  tree_.write("d/b.zip", "PK but no archive");
  auto run = zelvo({"/D", "(C:\\D)"});
  EXPECT_EQ(run.status, 4);
  Lines own = zelvo_lines(run.stderr_bytes);
  EXPECT_EQ(own, (Lines{"zelvo: c:\\d\\b.zip: the archiver command failed (status 1)",
                        "zelvo: 1 of 3 archives were not commented."}))
      << run.stderr_bytes;
  EXPECT_EQ(zip_comment("d/a.zip"), "");
  EXPECT_EQ(zip_comment("d/c.zip"), "");
}

// With standard output and standard error in one log, each archiver's
// words follow the progress line of their own archive.
TEST_F(Report, ALogKeepsItsOrder) {
  make_zip("d/a.zip");
  make_arj("d/b.arj");
  make_zip("d/c.zip");
  // A comment that both archivers refuse, each in its own words: it holds
  // the ZIP end record's signature and a zero byte.
  tree_.write("bad.txt", std::string("a PK\x05\x06 b \0 c", 12));
  int status = -1;
  shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
            quoted(testing_support::bin_dir() + "/zelvo") + " /M /F:BAD.TXT '(C:\\D)' >log 2>&1",
        &status);
  EXPECT_EQ(status, 4);
  const std::string log = tree_.read("log");
  EXPECT_TRUE(only_crlf_lines(log)) << log;
  Lines lines = lines_of(log);
  ASSERT_EQ(lines.size(), 10u) << log;
  for (int i = 0; i < 3; ++i) {
    const std::string path = std::string("c:\\d\\") + "abc"[i] + (i == 1 ? ".arj" : ".zip");
    EXPECT_EQ(lines[3 * i], "Commenting file: " + path + " (Archive type: " + (i == 1 ? "ARJ" : "ZIP") + ")") << log;
    EXPECT_TRUE(lines[3 * i + 1].starts_with(i == 1 ? "arj: " : "pkzip: ")) << log;
    EXPECT_EQ(lines[3 * i + 2], "zelvo: " + path + ": the archiver command failed (status 1)") << log;
  }
  // /M: the closing line of counts in place of "3 of 3 archives were not commented."
  EXPECT_EQ(lines[9],
            "zelvo: 0 archives commented, 0 already the same, 3 not commented; 0 files passed over by the guard; 0 "
            "list entries passed over.");
}

// A run stopped meanwhile keeps in its log every line already shown.
TEST_F(Report, AStoppedRunKeepsItsLog) {
  for (int i = 0; i < 6; ++i) make_zip("d/a" + std::to_string(i) + ".zip");
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    // The interpreter stands in for the user: at the third archive it stops zelvo.
    unlink(at("count").c_str());
    tree_.write("stop", "#!/bin/sh\necho x >> " + quoted(at("count")) + "\n[ $(wc -l < " + quoted(at("count")) +
                            ") = 3 ] && kill -" + signal + " $PPID\nexit 0\n");
    chmod(at("stop").c_str(), 0755);
    auto run = zelvo({"/D", "/M", "(C:\\D)"}, {"COMSPEC=" + at("stop")});
    EXPECT_EQ(run.status, -1) << signal << ": ended by the signal";
    EXPECT_EQ(run.stdout_bytes,
              "Commenting file: c:\\d\\a0.zip (Archive type: ZIP)\r\n"
              "Commenting file: c:\\d\\a1.zip (Archive type: ZIP)\r\n"
              "Commenting file: c:\\d\\a2.zip (Archive type: ZIP)\r\n")
        << signal;
  }
}

// A reader of the output that goes away stops the run as a signal does:
// never in the middle of a file. Whether SIGPIPE comes or, ignored, the
// write fails with EPIPE, every read-only archive keeps its mode and time.
TEST_F(Report, AReaderThatGoesAwayStopsTheRunBetweenFiles) {
  make_zip("src/one.zip");
  const std::string untouched = tree_.read("src/one.zip");
  tree_.write("cmt.txt", "new comment");
  const timespec stamp[2] = {{1000000000, 0}, {1234567890, 987654321}};
  constexpr int kArchives = 200;
  auto archive = [](int i) { return "dl/a" + std::to_string(1000 + i) + ".zip"; };
  for (bool ignored : {false, true}) {
    std::filesystem::remove_all(at("dl"));
    std::filesystem::create_directories(at("dl"));
    for (int i = 0; i < kArchives; ++i) {
      std::filesystem::copy_file(at("src/one.zip"), at(archive(i)));
      utimensat(AT_FDCWD, at(archive(i)).c_str(), stamp, 0);
      chmod(at(archive(i)).c_str(), 0444);
    }
    // An ignored signal stays ignored in the program started.
    struct sigaction quiet {}, saved {};
    quiet.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &quiet, &saved);
    auto run = zelvo({"/F:CMT.TXT", "/R", "/M", "/P", "(C:\\DL)"}, {}, Stdout::kShortReader);
    sigaction(SIGPIPE, &saved, nullptr);

    EXPECT_EQ(run.signal, SIGPIPE) << "ignored " << ignored << ", status " << run.status;
    EXPECT_EQ(run.stdout_bytes, "Commenting") << ignored;
    int treated = 0;
    for (int i = 0; i < kArchives; ++i) {
      struct stat st {};
      stat(at(archive(i)).c_str(), &st);
      EXPECT_EQ(st.st_mode & 07777, 0444u) << archive(i) << " ignored " << ignored;
      EXPECT_EQ(st.st_mtim.tv_sec, stamp[1].tv_sec) << archive(i);
      EXPECT_EQ(st.st_mtim.tv_nsec, stamp[1].tv_nsec) << archive(i);
      if (tree_.read(archive(i)) != untouched) ++treated;
    }
    EXPECT_LT(treated, kArchives) << "the run ended early";
  }
}

}  // namespace
