// The set-up scripts install what each use needs: the demo what building
// and the demo need, the tests the rest. Run with apt-get and dpkg-query
// stood in for, so nothing is installed.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;
using testing_support::source_file;
using Packages = std::set<std::string>;

Packages words(const std::string& text) {
  Packages out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.insert(word);
  return out;
}

// The packages of a list, comments left out.
Packages listed(const std::string& list) {
  Packages out;
  std::istringstream in(source_file("scripts/packages/" + list));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.insert(line);
  return out;
}

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing is installed, and apt-get writes down what it was asked for.
    stub("dpkg-query", "exit 1");
    stub("apt-get", "[ \"$1\" = install ] && shift 3 && echo \"$@\" >> " + quoted(tree_.path() + "/asked") + "; exit 0");
    stub("sudo", "exec \"$@\"");
  }
  void stub(const std::string& name, const std::string& body) {
    tree_.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    chmod((tree_.path() + "/bin/" + name).c_str(), 0755);
  }
  // What scripts/setup with these arguments asks apt-get to install.
  Packages asked_by_setup(const std::string& args) {
    unlink((tree_.path() + "/asked").c_str());
    int status = -1;
    std::string out = shell("PATH=" + quoted(tree_.path() + "/bin") + ":\"$PATH\" " +
                                quoted(std::string(ZELVO_SOURCE_DIR) + "/scripts/setup") + " " + args,
                            &status, true);
    EXPECT_EQ(status, 0) << out;
    return words(tree_.read("asked"));
  }
  testing_support::TempTree tree_;
};

TEST_F(Scripts, EachUseInstallsWhatItNeeds) {
  const Packages build = listed("build"), test = listed("test");
  Packages all = build;
  all.insert(test.begin(), test.end());
  EXPECT_EQ(asked_by_setup("build"), build);
  EXPECT_EQ(asked_by_setup("build test"), all);
  EXPECT_EQ(asked_by_setup(""), all) << "no name: every list";
  // The demo builds and runs with the build list alone; what only tests use
  // is not in it.
  for (const char* tool : {"cmake", "g++", "zlib1g-dev", "unzip", "arj", "attr"}) EXPECT_TRUE(build.count(tool)) << tool;
  for (const char* tool : {"default-jdk-headless", "zsh", "clang", "python3-samba", "libgtest-dev", "samba", "lintian"})
    EXPECT_FALSE(build.count(tool)) << tool;
  EXPECT_NE(source_file("scripts/example").find("scripts/setup build\n"), std::string::npos);
  EXPECT_NE(source_file("scripts/test").find("scripts/setup build test\n"), std::string::npos);
  // CI installs every list there is, however many there are.
  const std::string ci = source_file(".ci/run");
  EXPECT_NE(ci.find("$(cat scripts/packages/* | grep -v '^#')"), std::string::npos) << ci;
}

}  // namespace
