// When arj replaces archives for zelvo, each directory is synced once, by
// zelvo, for all the archives replaced in it; run by hand, arj syncs the
// directory itself. Counted with strace (-y names each descriptor's file).
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "job_fixture.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;

class DirectorySyncs : public testing_support::JobFixture {
 protected:
  // How many times each file was synced while command ran in the tree.
  std::map<std::string, int> syncs_during(const std::string& command) {
    int status = -1;
    shell("cd " + quoted(tree_.path()) + " && env -u COMSPEC ZELVO_DRIVES=C=" + quoted(tree_.path()) +
              " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -e trace=fsync -o " + quoted(at("fsyncs.txt")) + " " +
              command + " >/dev/null",
          &status);
    EXPECT_EQ(status, 0) << command;
    std::map<std::string, int> counts;
    std::istringstream lines(tree_.read("fsyncs.txt"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t open = line.find("fsync(");
      const std::size_t from = line.find('<', open), to = line.find(">)", open);
      if (open != std::string::npos && from != std::string::npos && to != std::string::npos)
        ++counts[line.substr(from + 1, to - from - 1)];
    }
    return counts;
  }
};

TEST_F(DirectorySyncs, OncePerDirectoryOfReplacedArchives) {
  if (shell("command -v strace >/dev/null; echo $?") != "0\n") GTEST_SKIP() << "needs strace";
  make_arj("dl/a1.arj");
  make_arj("dl/a2.arj");
  make_zip("dl/z.zip");
  make_arj("dl/sub/b1.arj");
  make_arj("dl/sub/b2.arj");
  make_zip("dl/zips/z.zip");
  tree_.write("cmt.txt", "synced comment");
  const std::string bin = testing_support::bin_dir();
  struct Case {
    std::string command;
    std::map<std::string, int> directory_syncs;  // of every directory of the tree
  };
  const Case cases[] = {
      {quoted(bin + "/zelvo") + " '/F:C:\\CMT.TXT' /S '(C:\\DL)'",
       {{at("dl"), 1}, {at("dl/sub"), 1}, {at("dl/zips"), 1}}},
      // By hand there is no zelvo to leave it to.
      {quoted(bin + "/arj") + " c 'C:\\DL\\A1.ARJ' '-zC:\\CMT.TXT'", {{at("dl"), 1}}},
  };
  for (const Case& c : cases) {
    tree_.write("cmt.txt", "comment for " + c.command);
    std::map<std::string, int> directories;
    for (const auto& [file, count] : syncs_during(c.command))
      for (const char* dir : {"", "/dl", "/dl/sub", "/dl/zips"})
        if (file == tree_.path() + dir) directories[file] = count;
    EXPECT_EQ(directories, c.directory_syncs) << c.command;
    EXPECT_NE(arj_comment("dl/a1.arj").find("comment for " + c.command), std::string::npos) << c.command;
  }
  EXPECT_NE(arj_comment("dl/sub/b2.arj").find("comment for"), std::string::npos);
  EXPECT_EQ(zip_comment("dl/zips/z.zip").substr(0, 11), "comment for");
}

}  // namespace
