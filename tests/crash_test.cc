// pkzip -z and arj c killed on entry to each of their syscalls after the
// archive is opened, every call that writes included with each of its
// occurrences (strace injects the SIGKILL): every state they can leave is
// the old archive or the new one, or, between two calls of a ZIP change,
// one of them followed by transfer padding. Each
// tests clean, and the same command run again finishes the change and
// leaves no copy behind.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::file_bytes;
using testing_support::quoted;
using testing_support::shell;
using testing_support::TempTree;

struct CrashCase {
  const char* name;
  bool zip;
  std::size_t old_length;
  std::size_t new_length;
  // A ZIP this large is changed in place, after a record of its new tail;
  // a smaller one, as an ARJ always, by a copy renamed over it.
  bool in_place = false;
};

// Lines of text, exactly length bytes.
std::string text(std::size_t length, char first) {
  std::string out;
  for (std::size_t i = 0; out.size() < length; ++i) out += (i % 60 == 59) ? '\n' : static_cast<char>(first + i % 23);
  return out.substr(0, length);
}

class KilledArchiver : public testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell("command -v strace >/dev/null; echo $?"), "0\n") << "strace is needed (scripts/packages)";
    if (!testing_support::can_trace()) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
  }

  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }

  // Makes the archive with the old comment; returns its bytes.
  std::string make(const CrashCase& c) {
    tree_.write("src/member.txt", text(c.in_place ? (3u << 20) : 5000, 'a'));
    tree_.write("src/old.txt", text(c.old_length, 'A'));
    const std::string src = quoted(at("src"));
    int status = -1;
    if (c.zip)
      shell("cd " + src + " && zip -q -X -0 ../orig member.txt" +
                (c.old_length ? " && zip -q -z ../orig <old.txt" : std::string()),
            &status, true);
    else
      shell("cd " + src + " && /usr/bin/arj a -y ../orig member.txt >/dev/null" +
                (c.old_length ? " && /usr/bin/arj c ../orig -zold.txt -y >/dev/null" : std::string()),
            &status, true);
    EXPECT_EQ(status, 0);
    std::filesystem::rename(at(c.zip ? "orig.zip" : "orig.arj"), at("orig"));
    tree_.write("cmt.txt", text(c.new_length, 'n'));
    return file_bytes(at("orig"));
  }

  // The archiver run on a fresh copy of orig as a.zip or a.arj, under the
  // given strace options; the archive's name.
  std::string run(const CrashCase& c, const std::string& strace_options) {
    const std::string archive = c.zip ? "a.zip" : "a.arj";
    std::filesystem::copy_file(at("orig"), at(archive), std::filesystem::copy_options::overwrite_existing);
    shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) +
              " ASAN_OPTIONS=detect_leaks=0 strace -qqq " + strace_options + " " + command(c) + " >/dev/null",
          nullptr, true);
    return archive;
  }

  // The archiver's command on a.zip or a.arj, as zelvo gives it.
  static std::string command(const CrashCase& c) {
    const std::string bin = testing_support::bin_dir();
    return c.zip ? quoted(bin + "/pkzip") + " -z 'C:\\A.ZIP' <cmt.txt"
                 : quoted(bin + "/arj") + " c 'C:\\A.ARJ' '-zC:\\CMT.TXT'";
  }

  // (syscall, occurrence) of each call after the archive is opened.
  std::vector<std::pair<std::string, int>> points(const CrashCase& c) {
    run(c, "-o " + quoted(at("trace")));
    std::ifstream trace(at("trace"));
    std::map<std::string, int> seen;
    std::vector<std::pair<std::string, int>> out;
    bool opened = false;
    // Opened by name in its directory (openat2 where the kernel has it).
    const std::string archive = c.zip ? "a.zip\"" : "a.arj\"";
    for (std::string line; std::getline(trace, line);) {
      std::size_t paren = line.find('(');
      if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) continue;
      std::string name = line.substr(0, paren);
      int nth = ++seen[name];
      if (opened) out.emplace_back(name, nth);
      if ((name == "openat" || name == "openat2") && line.find(archive) != std::string::npos) opened = true;
    }
    return out;
  }

  TempTree tree_;
};

TEST_P(KilledArchiver, LeavesTheOldArchiveOrTheNewAndASecondRunFinishes) {
  const CrashCase& c = GetParam();
  const std::string original = make(c);
  const std::string archive = run(c, "-o /dev/null");
  const std::string expected = file_bytes(at(archive));
  ASSERT_NE(expected, original);
  // The one state between two calls of a ZIP change in place: growing, the
  // old archive lengthened with zeros, not yet written; shrinking, the new
  // one padded with 0x1A up to the old end, not yet cut off. Readers take
  // both. (zip -z stores line ends as CR LF, so the sizes tell, not the
  // lengths.) A copy renamed over has none.
  std::string between_calls, call_after;
  if (c.in_place && expected.size() > original.size()) {
    between_calls = original + std::string(expected.size() - original.size(), '\0');
    call_after = "pwrite64";
  } else if (c.in_place && expected.size() < original.size()) {
    between_calls = expected + std::string(original.size() - expected.size(), '\x1a');
    call_after = "ftruncate";
  }
  const std::string reader = c.zip ? "unzip -tqq " : "/usr/bin/arj t ";

  const auto kill_points = points(c);
  ASSERT_FALSE(kill_points.empty());
  int between = 0;
  for (const auto& [name, nth] : kill_points) {
    SCOPED_TRACE("killed on entry to " + name + " #" + std::to_string(nth));
    run(c, "-o /dev/null -e inject=" + name + ":signal=KILL:when=" + std::to_string(nth));
    const std::string now = file_bytes(at(archive));
    if (!between_calls.empty() && now == between_calls) {
      ++between;
      EXPECT_EQ(name, call_after);
    } else {
      EXPECT_TRUE(now == original || now == expected) << now.size() << " bytes, neither old nor new";
    }
    int status = -1;
    shell(reader + quoted(at(archive)) + " </dev/null", &status, true);
    EXPECT_EQ(status, 0);
    // The same command again takes what the kill left and finishes the
    // change, removing any copy that the killed run left.
    const std::string said = shell("cd " + quoted(tree_.path()) + " && ZELVO_DRIVES=C=" + quoted(tree_.path()) + " " +
                                       command(c) + " >/dev/null",
                                   &status, true);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(file_bytes(at(archive)) == expected);
    for (const auto& entry : std::filesystem::directory_iterator(tree_.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".zelvo-arj-")) << entry.path();
  }
  EXPECT_EQ(between, between_calls.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledArchiver,
    testing::Values(CrashCase{"ZipGrowsWithinAPage", true, 10, 200}, CrashCase{"ZipGrowsByPages", true, 0, 20000},
                    CrashCase{"ZipSameLength", true, 300, 300}, CrashCase{"ZipShrinks", true, 3000, 20},
                    CrashCase{"LargeZipGrowsInPlace", true, 10, 2000, true},
                    CrashCase{"LargeZipShrinksInPlace", true, 3000, 20, true},
                    CrashCase{"ArjGrows", false, 10, 1500}, CrashCase{"ArjShrinks", false, 1500, 0}),
    [](const testing::TestParamInfo<CrashCase>& param) { return std::string(param.param.name); });

}  // namespace
