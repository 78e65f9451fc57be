// Archives made by other tools than Info-ZIP zip: 7-Zip (deflate64, bzip2,
// AES, ZIP64 for 65,536 entries), jar, and Python's zipfile past 4 GiB. Each
// gets transfer padding and a new comment, the same comment again, and no
// comment; its maker's own test passes after each step.
#include "pkzip/zip_comment.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::quoted;
using testing_support::shell;

struct Maker {
  const char* name;
  const char* tool;   // a program the maker needs
  const char* make;   // shell commands that make a.zip from x.txt and r.bin
  const char* check;  // a shell command that tests a.zip: status 0 when whole
};

// Python's zipfile writes a ZIP64 archive whose second entry starts past
// 4 GiB; the file skips the runs of zeros that make the first, so it is
// sparse and costs no disk.
constexpr const char* kPastFourGiB =
    "python3 -c 'import zipfile\n"
    "class Sparse:\n"
    "  def __init__(self, f): self.f = f\n"
    "  def write(self, b):\n"
    "    if len(b) >= 4096 and b.count(0) == len(b): self.f.seek(len(b), 1)\n"
    "    else: self.f.write(b)\n"
    "    return len(b)\n"
    "  def tell(self): return self.f.tell()\n"
    "  def seek(self, *a): return self.f.seek(*a)\n"
    "  def flush(self): self.f.flush()\n"
    "  def seekable(self): return True\n"
    "zeros = bytes(1 << 26)\n"
    "with open(\"a.zip\", \"wb\") as raw:\n"
    "  with zipfile.ZipFile(Sparse(raw), \"w\") as z:\n"
    "    with z.open(\"big.bin\", \"w\", force_zip64=True) as f:\n"
    "      for _ in range(65): f.write(zeros)\n"
    "    z.writestr(\"small.txt\", open(\"x.txt\").read())\n"
    "    z.comment = b\"old comment\"\n"
    "  raw.truncate()'";

class ZipMakers : public testing::TestWithParam<Maker> {
 protected:
  int in_tree(const std::string& command) const {
    int status = -1;
    shell("cd " + quoted(tree_.path()) + " && (" + command + ") </dev/null >/dev/null", &status, true);
    return status;
  }
  std::string python_comment() const {
    return shell("python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).comment)' " +
                 quoted(path()));
  }
  std::string replace(const std::string& comment) const {
    int fd = open(path().c_str(), O_RDWR);
    if (fd < 0) return "open failed";
    std::string problem = zip::replace_comment(fd, comment);
    close(fd);
    return problem;
  }
  std::string path() const { return tree_.path() + "/a.zip"; }
  // The archive's last n bytes (it may be too big to read whole).
  std::string last_bytes(std::size_t n) const {
    return shell("tail -c " + std::to_string(n) + " " + quoted(path()));
  }

  testing_support::TempTree tree_;
};

TEST_P(ZipMakers, CommentedAndStillWhole) {
  const Maker& m = GetParam();
  if (in_tree(std::string("command -v ") + m.tool) != 0) GTEST_SKIP() << m.tool << " is not installed";
  tree_.write("x.txt", "a line of text, repeated\n");
  std::string random(20000, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  tree_.write("r.bin", random);
  ASSERT_EQ(in_tree(m.make), 0) << m.make;
  ASSERT_EQ(in_tree(m.check), 0) << "as made";

  // Padding as a transfer leaves it, then a new comment that drops it.
  ASSERT_EQ(in_tree("head -c 52 /dev/zero | tr '\\000' '\\032' >> a.zip"), 0);
  ASSERT_EQ(replace("new comment\r\n"), "");
  EXPECT_EQ(python_comment(), "new comment\r\n");
  EXPECT_EQ(last_bytes(15), std::string("\15\0new comment\r\n", 15));
  EXPECT_EQ(in_tree(m.check), 0) << "with the new comment";

  // The same comment again: not a byte is written.
  const struct timespec old_times[2] = {{946728000, 0}, {946728000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path().c_str(), old_times, 0), 0);
  ASSERT_EQ(replace("new comment\r\n"), "");
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946728000);

  ASSERT_EQ(replace(""), "");
  EXPECT_EQ(python_comment(), "");
  EXPECT_EQ(in_tree(m.check), 0) << "without a comment";
}

INSTANTIATE_TEST_SUITE_P(
    Makers, ZipMakers,
    testing::Values(
        Maker{"SevenZipDeflate64", "7z", "7z a -tzip -mm=Deflate64 a.zip x.txt r.bin", "7z t a.zip && unzip -tqq a.zip"},
        Maker{"SevenZipBzip2", "7z", "7z a -tzip -mm=BZip2 a.zip x.txt r.bin", "7z t a.zip && unzip -tqq a.zip"},
        Maker{"SevenZipAes", "7z", "7z a -tzip -mem=AES256 -psecret a.zip x.txt r.bin", "7z t -psecret a.zip"},
        Maker{"SevenZipZip64", "7z",
              "mkdir d && python3 -c 'for i in range(65536): open(\"d/%05d\" % i, \"w\").close()' && "
              "7z a -tzip -mx0 a.zip d x.txt && rm -r d",
              "7z t a.zip && python3 -c 'import zipfile; assert len(zipfile.ZipFile(\"a.zip\").infolist()) == 65538'"},
        Maker{"Jar", "jar", "jar cf a.jar x.txt r.bin && mv a.jar a.zip", "jar tf a.zip && unzip -tqq a.zip"},
        Maker{"ZipfilePastFourGiB", "7z", kPastFourGiB,
              "unzip -tqq a.zip small.txt && 7z t a.zip small.txt && "
              "python3 -c 'import zipfile; z = zipfile.ZipFile(\"a.zip\"); "
              "assert z.getinfo(\"small.txt\").header_offset > 1 << 32 and z.read(\"small.txt\") == open(\"x.txt\", \"rb\").read()'"}),
    [](const testing::TestParamInfo<Maker>& param) { return std::string(param.param.name); });

}  // namespace
