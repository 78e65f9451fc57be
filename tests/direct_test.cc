// zelvo starts each archiver itself when COMSPEC is not set, doing the
// bundled interpreter's work in its own process; the interpreter named by
// COMSPEC runs the text otherwise. Both must come to the same.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job_fixture.h"
#include "program_runner.h"

namespace {

class Direct : public testing_support::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    unsetenv("COMSPEC");
  }
  struct Outcome {
    int status;
    std::string out, err, zip, arj;
  };
  Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::filesystem::remove_all(at("d"));
    make_zip("d/a.zip");
    make_arj("d/b.arj");
    testing_support::ProgramRun r = zelvo(args, env);
    return Outcome{r.status, r.stdout_bytes, r.stderr_bytes, zip_comment("d/a.zip"), arj_comment("d/b.arj")};
  }
};

TEST_F(Direct, TheSameWithOrWithoutTheInterpreterInBetween) {
  tree_.write("cmt.txt", "New comment\r\n");
  std::filesystem::create_directories(at("sub"));
  const std::vector<std::vector<std::string>> cases = {
      {"/F:CMT.TXT", "/M", "(C:\\D)"},  {"/D", "/M", "(C:\\D)"},          {"/F:MISSING.TXT", "/M", "(C:\\D)"},
      {"/F:SUB", "(C:\\D)"},            {"/F:C:CMT.TXT", "/P", "(C:\\D)"}, {"/F:CMT.TXT", "(C:\\D\\A.ZIP)"},
  };
  const std::string interpreter = testing_support::bin_dir() + "/command";
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    Outcome direct = run(args, {});
    Outcome through = run(args, {"COMSPEC=" + interpreter});
    EXPECT_EQ(direct.status, through.status);
    EXPECT_EQ(direct.out, through.out);
    EXPECT_EQ(direct.err, through.err);
    EXPECT_EQ(direct.zip, through.zip);
    EXPECT_EQ(direct.arj, through.arj);
  }
  // And what they come to.
  Outcome set = run(cases[0], {});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.zip, "New comment\r\n");
  Outcome missing = run(cases[2], {});
  EXPECT_EQ(missing.status, 5);
  EXPECT_EQ(missing.err.rfind("zelvo: cannot read the comment file MISSING.TXT", 0), 0u) << missing.err;
  EXPECT_EQ(missing.zip, "old zip comment") << "nothing was walked";
}

}  // namespace
