// What the user is told beyond the screen: every message of zelvo, the
// interpreter and the archivers on standard error, and the order and
// completeness of the redirected copy, through the built programs on real
// trees.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job_fixture.h"
#include "program_runner.h"

namespace {

using testing_support::run_program_binary;
using testing_support::Stdout;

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

}  // namespace
