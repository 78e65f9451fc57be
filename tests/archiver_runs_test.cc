// The built pkzip and arj run as zelvo's commands run them, with C: mapped
// to a temporary tree: what they say and what they leave.
#include <string>

#include <gtest/gtest.h>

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
  // tree; what it printed on both outputs, and its status in *status.
  std::string run(const std::string& program, const std::string& args, int* status) const {
    return shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                     quoted(testing_support::bin_dir() + "/" + program) + " " + args,
                 status, true);
  }

  void make_zip() const {
    tree_.write("member.txt", "member\n");
    shell("cd " + quoted(tree_.path()) + " && zip -q -X A.ZIP member.txt && echo old | zip -q -z A.ZIP");
  }

  testing_support::TempTree tree_;
};

TEST_F(ArchiverRuns, PkzipGivesEachReasonOnce) {
  make_zip();
  const std::string before = file_bytes(at("A.ZIP"));
  int status = -1;
  EXPECT_EQ(run("pkzip", "-z 'C:\\A.ZIP' <.", &status), "pkzip: cannot read the comment: Is a directory\n");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(file_bytes(at("A.ZIP")) == before);
}

}  // namespace
