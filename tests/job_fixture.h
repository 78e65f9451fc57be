// A temporary tree of archives made by Info-ZIP zip and Debian's arj, the
// built zelvo run on it with every drive inside the tree, and the comments
// read back by Python's zipfile and Debian's arj.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "shell.h"

namespace testing_support {

constexpr const char* kDebianArj = "/usr/bin/arj";

class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The oracles are installed by scripts/setup; a missing one is a failure,
    // not a reason to pass quietly.
    for (const char* tool : {"zip", "unzip", "python3"})
      ASSERT_EQ(shell(std::string("command -v ") + tool + " >/dev/null; echo $?"), "0\n") << tool << " is needed";
    ASSERT_EQ(access(kDebianArj, X_OK), 0) << "Debian's arj is needed";
  }

  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  // A ZIP archive made by Info-ZIP zip, with an old comment.
  void make_zip(const std::string& relative, const std::string& comment = "old zip comment") {
    std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
    tree_.write("src/member.txt", "member of " + relative + "\n");
    shell("cd " + quoted(at("src")) + " && zip -q -X " + quoted(at(relative)) + " member.txt && printf %s " +
          quoted(comment) + " | zip -q -z " + quoted(at(relative)));
  }

  // An ARJ archive made by Debian's arj, with an old comment.
  void make_arj(const std::string& relative, const std::string& comment = "old arj comment") {
    std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
    tree_.write("src/member.txt", "member of " + relative + "\n");
    tree_.write("src/comment.txt", comment);
    shell("cd " + quoted(at("src")) + " && " + kDebianArj + " a -y " + quoted(at(relative)) +
          " member.txt >/dev/null && " + kDebianArj + " c " + quoted(at(relative)) + " -zcomment.txt -y >/dev/null");
  }

  std::string zip_comment(const std::string& relative) const {
    return shell("python3 -c 'import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).comment)' " +
                 quoted(at(relative)));
  }

  // The comment as Debian's arj lists it: the lines between the header
  // lines and the table.
  std::string arj_comment(const std::string& relative) const {
    std::string listing = shell(std::string(kDebianArj) + " v " + quoted(at(relative)));
    std::size_t start = listing.find("modified: ");
    start = listing.find('\n', start) + 1;
    std::size_t end = listing.find("Sequence/Pathname");
    return listing.substr(start, end - start);
  }

  bool archive_tests_ok(const std::string& relative) const {
    int status = 0;
    if (relative.ends_with(".zip"))
      shell("unzip -tqq " + quoted(at(relative)), &status);
    else
      shell(std::string(kDebianArj) + " t " + quoted(at(relative)) + " >/dev/null", &status);
    return status == 0;
  }

  testing_support::ProgramRun zelvo(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                    Stdout stdout_kind = Stdout::kFile, const Inherited& inherited = {}) {
    std::vector<std::string> full_env{"ZELVO_DRIVES=C=" + tree_.path()};
    full_env.insert(full_env.end(), env.begin(), env.end());
    return run_program_binary("zelvo", args, stdout_kind, tree_.path(), full_env, inherited);
  }

  TempTree tree_;
};

}  // namespace testing_support
