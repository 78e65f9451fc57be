// Two runs of an archiver on the same archive at once, as two overlapping
// jobs over one tree start them: each archive must end with one of the two
// comments, whole, and test clean.
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "job_fixture.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::file_bytes;
using testing_support::snapshot;
using testing_support::quoted;
using testing_support::shell;

struct Pairs {
  const char* name;
  bool zip;
  int rounds;
};

class ConcurrentRuns : public testing::TestWithParam<Pairs> {
 protected:
  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  // The archiver's command on A.ZIP or A.ARJ with comment file n (1 or 2).
  std::string command(bool zip, int n) const {
    const std::string bin = quoted(testing_support::bin_dir() + (zip ? "/pkzip" : "/arj"));
    const std::string file = "C" + std::to_string(n) + ".TXT";
    return zip ? bin + " -z 'C:\\A.ZIP' <" + file : bin + " c 'C:\\A.ARJ' '-zC:\\" + file + "'";
  }

  // Runs script in the tree with C: mapped to it; what it printed.
  std::string in_tree(const std::string& script, int* status = nullptr) const {
    return shell("cd " + quoted(tree_.path()) + " && export ZELVO_DRIVES=C=" + quoted(tree_.path()) +
                     " ASAN_OPTIONS=detect_leaks=0 && " + script,
                 status, true);
  }

  testing_support::TempTree tree_;
};

TEST_P(ConcurrentRuns, EachArchiveEndsWithOneCommentWhole) {
  const Pairs& p = GetParam();
  const std::string archive = p.zip ? "A.ZIP" : "A.ARJ";
  // A long comment that grows the archive and a short one that shrinks it.
  std::string long_comment;
  while (long_comment.size() < (p.zip ? 3000u : 2000u)) long_comment += "a long comment line for the test\r\n";
  long_comment.resize(p.zip ? 3000 : 2000);
  tree_.write("C1.TXT", long_comment);
  tree_.write("C2.TXT", "ten bytes!");
  tree_.write("src/member.txt", std::string(20000, 'm'));
  tree_.write("src/old.txt", std::string(500, 'o'));
  int status = -1;
  in_tree(p.zip ? "cd src && zip -q -X ../ORIG.zip member.txt && zip -q -z ../ORIG.zip <old.txt && mv ../ORIG.zip ../ORIG"
                : "cd src && /usr/bin/arj a -y ../ORIG.arj member.txt >/dev/null && "
                  "/usr/bin/arj c ../ORIG.arj -zold.txt -y >/dev/null && mv ../ORIG.arj ../ORIG",
          &status);
  ASSERT_EQ(status, 0);
  // Each comment given alone, for the two results that are allowed.
  for (int n : {1, 2}) {
    const std::string out = in_tree("cp ORIG " + archive + " && " + command(p.zip, n) + " && cp " + archive +
                                        " E" + std::to_string(n),
                                    &status);
    ASSERT_EQ(status, 0) << out;
  }
  ASSERT_NE(file_bytes(at("E1")), file_bytes(at("E2")));

  const std::string out = in_tree("for i in $(seq " + std::to_string(p.rounds) + "); do cp ORIG " + archive +
                                  " && { " + command(p.zip, 1) + " & " + command(p.zip, 2) + " & wait; } && "
                                  "{ cmp -s " + archive + " E1 || cmp -s " + archive + " E2 || echo round $i: neither; }"
                                  "; ls -a | grep -e '^\\.zelvo-arj-' && echo round $i: left a file; done; true");
  EXPECT_EQ(out, "");
  in_tree(p.zip ? "unzip -tqq A.ZIP" : "/usr/bin/arj t A.ARJ >/dev/null", &status);
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConcurrentRuns,
                         testing::Values(Pairs{"Pkzip", true, 100}, Pairs{"Arj", false, 30}),
                         [](const testing::TestParamInfo<Pairs>& param) { return std::string(param.param.name); });

// Two zelvo runs at once over the same archives, ZIP and ARJ mixed, as two
// overlapping scheduled jobs start them: both end with status 0, and each
// archive ends as one of the two runs alone would have left it; under /R /P
// with its own mode, attributes and time.
class OverlappingJobs : public testing_support::JobFixture, public testing::WithParamInterface<bool> {};

TEST_P(OverlappingJobs, TakeTurnsAndBothSucceed) {
  const bool keep = GetParam();
  const std::vector<std::string> names = {"a.arj", "b.zip", "c.arj", "d.zip", "e.arj", "f.zip"};
  for (const std::string& name : names) name.ends_with(".zip") ? make_zip("orig/" + name) : make_arj("orig/" + name);
  if (keep)
    for (const std::string& name : {std::string("a.arj"), std::string("d.zip")})
      shell("setfattr -n user.DOSATTRIB -v 0x23 " + quoted(at("orig/" + name)) + " && chmod 444 " +
            quoted(at("orig/" + name)) + " && touch -d '2001-02-03 04:05:06.789' " + quoted(at("orig/" + name)));
  tree_.write("C1.TXT", "the first job's comment\r\n");
  tree_.write("C2.TXT", "the second job's comment, a longer one\r\n");
  std::vector<std::string> args = {"/S"};
  if (keep) args = {"/S", "/R", "/P"};
  const std::string zelvo_bin = quoted(testing_support::bin_dir() + "/zelvo");
  auto job = [&](int n) {
    std::string text = zelvo_bin + " /F:C:\\C" + std::to_string(n) + ".TXT";
    for (const std::string& a : args) text += " " + a;
    return text + " '(C:\\DL)' >out" + std::to_string(n) + " 2>err" + std::to_string(n) + "; echo $? >status" +
           std::to_string(n);
  };
  auto in_tree = [&](const std::string& script) {
    int status = -1;
    const std::string out = shell("cd " + quoted(tree_.path()) + " && export ZELVO_DRIVES=C=" + quoted(tree_.path()) +
                                      " ASAN_OPTIONS=detect_leaks=0 && " + script,
                                  &status, true);
    EXPECT_EQ(status, 0) << out;
  };
  // What each job alone makes of the archives.
  for (int n : {1, 2}) {
    in_tree("rm -rf dl && cp -a orig dl && " + job(n) + " && cp -a dl ref" + std::to_string(n));
    ASSERT_EQ(tree_.read("status" + std::to_string(n)), "0\n") << tree_.read("err" + std::to_string(n));
  }
  const testing_support::Snapshot orig = snapshot(at("orig"));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    in_tree("rm -rf dl && cp -a orig dl && { (" + job(1) + ") & (" + job(2) + ") & wait; }");
    for (int n : {1, 2})
      EXPECT_EQ(tree_.read("status" + std::to_string(n)), "0\n") << "job " << n << ": " << tree_.read("err" + std::to_string(n));
    const testing_support::Snapshot now = snapshot(at("dl"));
    EXPECT_EQ(now.size(), names.size()) << "nothing is left beside the archives";
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const std::string bytes = tree_.read("dl/" + name);
      EXPECT_TRUE(bytes == tree_.read("ref1/" + name) || bytes == tree_.read("ref2/" + name));
      EXPECT_TRUE(archive_tests_ok("dl/" + name));
      EXPECT_EQ(now.at(name).mode, orig.at(name).mode);
      EXPECT_EQ(now.at(name).xattrs, orig.at(name).xattrs);
      if (keep) {
        EXPECT_EQ(now.at(name).mtime_ns, orig.at(name).mtime_ns);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, OverlappingJobs, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "KeepingBitsAndTime" : "Plain"; });

}  // namespace
