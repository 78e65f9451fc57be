#include "arj/arj_comment.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "arj/arj_test_support.h"
#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using arj_testing::listed_comment;
using arj_testing::MainHeaderBytes;
using arj_testing::split_main_header;
using testing_support::directory_names;
using testing_support::file_bytes;
using testing_support::quoted;
using testing_support::shell;

class ArjComment : public testing::Test {
 protected:
  // Debian's arj makes a.arj with two files and an old comment.
  void SetUp() override { make_archive(); }
  void make_archive() {
    ASSERT_EQ(run("rm -f a.arj"), 0);
    tree_.write("a.txt", "hello world\n");
    tree_.write("b.bin", std::string(5000, '\xa5'));
    tree_.write("old.txt", "old comment\n");
    ASSERT_EQ(run("/usr/bin/arj a a.arj a.txt b.bin && /usr/bin/arj c a.arj -zold.txt"), 0);
    archive_ = tree_.path() + "/a.arj";
  }
  // Runs command in the tree with no standard input; its exit status, and
  // what it printed (with its standard error) in *output when given.
  int run(const std::string& command, std::string* output = nullptr) const {
    int status = -1;
    std::string printed = shell("cd " + quoted(tree_.path()) + " && (" + command + ") </dev/null", &status, true);
    if (output != nullptr) *output = printed;
    return status;
  }
  std::string arj_listing(const std::string& name) const {
    std::string output;
    EXPECT_EQ(run("/usr/bin/arj v " + quoted(name), &output), 0) << output;
    return output;
  }
  std::string bytes_of(const std::string& name) const { return file_bytes(tree_.path() + "/" + name); }
  // Our comment from the file's bytes, put into the archive.
  static std::string replace(const std::string& path, const std::string& file) {
    return arj::replace_comment(path, file);
  }

  testing_support::TempTree tree_;
  std::string archive_;
};

TEST_F(ArjComment, SameCommentAsDebiansArj) {
  std::string long_lines;
  for (int i = 0; i < 25; ++i) long_lines += std::string(79, 'x') + "\n";
  const std::string files[] = {
      "line1\nline2\n",
      "dos\r\nline ends\r\n",
      "no line end",
      "blank\n\n\nlines\n\n",
      "control z \x1a inside\n",
      "tabs\tand high bytes \xe9\xb0\xff\n",
      "cr\ronly\r",
      "\n",
      "",
      long_lines + std::string(42, 'y') + "\n",
      std::string(2042, 'z') + "\n",
      std::string(2043, 'z'),
  };
  const MainHeaderBytes old_parts = split_main_header(file_bytes(archive_));
  for (const std::string& file : files) {
    const std::string label = file.substr(0, 24) + " (" + std::to_string(file.size()) + " bytes)";
    tree_.write("cmt.txt", file);
    std::string output;
    ASSERT_EQ(run("cp a.arj ours.arj && cp a.arj theirs.arj && /usr/bin/arj c theirs.arj -zcmt.txt", &output), 0)
        << output;
    ASSERT_EQ(replace(tree_.path() + "/ours.arj", file), "") << label;

    const MainHeaderBytes ours = split_main_header(bytes_of("ours.arj"));
    const MainHeaderBytes theirs = split_main_header(bytes_of("theirs.arj"));
    EXPECT_TRUE(ours.comment == theirs.comment) << label;
    // The whole basic header matches but for the time of last change, which
    // arj sets to now and we leave as it was.
    std::string theirs_basic = theirs.basic;
    if (theirs_basic.size() >= 16 && ours.basic.size() >= 16) theirs_basic.replace(12, 4, ours.basic, 12, 4);
    EXPECT_TRUE(ours.basic == theirs_basic) << label;
    EXPECT_EQ(ours.basic.substr(12, 4), old_parts.basic.substr(12, 4)) << label;
    // Everything after the main header is the old archive's, byte for byte.
    EXPECT_TRUE(ours.after == old_parts.after) << label;
    EXPECT_TRUE(ours.after == theirs.after) << label;

    EXPECT_EQ(listed_comment(arj_listing("ours.arj")), listed_comment(arj_listing("theirs.arj"))) << label;
    EXPECT_EQ(run("/usr/bin/arj t ours.arj", &output), 0) << label << output;
  }
}

TEST_F(ArjComment, SetChangedAndRemovedAsArjListsIt) {
  EXPECT_EQ(listed_comment(arj_listing("a.arj")), "old comment\n");
  struct Step {
    std::string file;
    std::string listed;  // as arj v shows it
  };
  const Step steps[] = {
      {"first line\r\nsecond line\r\n", "first line\r\nsecond line\r\n"},
      {"changed\n", "changed\n"},
      {"", ""},
      {"set again on an archive without one\n", "set again on an archive without one\n"},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(replace(archive_, step.file), "") << step.file;
    EXPECT_EQ(listed_comment(arj_listing("a.arj")), step.listed);
    EXPECT_TRUE(split_main_header(file_bytes(archive_)).comment == step.file);
    std::string output;
    EXPECT_EQ(run("/usr/bin/arj t a.arj", &output), 0) << output;
  }
  // The files come out as they went in.
  EXPECT_EQ(run("mkdir out && cd out && /usr/bin/arj e ../a.arj && cmp a.txt ../a.txt && cmp b.bin ../b.bin"), 0);
}

TEST_F(ArjComment, KeepsModeOwnerAndExtendedAttributesAndLeavesNoStrayFile) {
  ASSERT_EQ(chmod(archive_.c_str(), 0640), 0);
  const bool has_xattr = setxattr(archive_.c_str(), "user.DOSATTRIB", "0x22", 4, 0) == 0;
  struct stat before;
  ASSERT_EQ(stat(archive_.c_str(), &before), 0);
  const auto names = directory_names(tree_.path());
  ASSERT_EQ(replace(archive_, "new\n"), "");
  struct stat after;
  ASSERT_EQ(stat(archive_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (has_xattr) {
    char value[8] = {};
    EXPECT_EQ(getxattr(archive_.c_str(), "user.DOSATTRIB", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "0x22");
  }
  EXPECT_EQ(directory_names(tree_.path()), names);
}

TEST_F(ArjComment, TheSameCommentChangesNothing) {
  for (const std::string& file : {std::string("old comment\n"), std::string()}) {
    if (file.empty()) {
      ASSERT_EQ(replace(archive_, ""), "");
    }
    const struct timespec old_times[2] = {{946728000, 0}, {946728000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, archive_.c_str(), old_times, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(archive_.c_str(), &before), 0);
    const std::string bytes = file_bytes(archive_);
    const auto names = directory_names(tree_.path());
    usleep(20000);  // past the clock's tick, so that a change would show in the change time
    ASSERT_EQ(replace(archive_, file), "");
    struct stat after;
    ASSERT_EQ(stat(archive_.c_str(), &after), 0);
    EXPECT_TRUE(file_bytes(archive_) == bytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 946728000);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(directory_names(tree_.path()), names);
  }
}

TEST_F(ArjComment, ALinkInPlaceOfTheArchiveIsNotFollowed) {
  ASSERT_EQ(symlink("a.arj", (tree_.path() + "/link.arj").c_str()), 0);
  const std::string before = file_bytes(archive_);
  EXPECT_EQ(replace(tree_.path() + "/link.arj", "via link\n"), "it is a symbolic link");
  EXPECT_TRUE(file_bytes(archive_) == before);
}

// Python that changes the bytes d of a.arj; fix() puts a good header CRC back.
std::string patch(const std::string& python) {
  return "python3 -c 'import zlib\n"
         "d = bytearray(open(\"a.arj\", \"rb\").read())\n"
         "size = int.from_bytes(d[2:4], \"little\")\n"
         "def fix(): d[4 + size:8 + size] = zlib.crc32(d[4:4 + size]).to_bytes(4, \"little\")\n" +
         python + "\nopen(\"a.arj\", \"wb\").write(d)'";
}

// Python that puts an extended header of 5,000 bytes, with its CRC, after
// the main header's basic header.
const std::string long_extended_header =
    "e = bytes(range(256)) * 20; e = e[:5000]; "
    "d[8 + size:8 + size] = (5000).to_bytes(2, \"little\") + e + zlib.crc32(e).to_bytes(4, \"little\")";

// A main header longer than the first bytes read is read whole: the
// comment changes and the extended header stays.
TEST_F(ArjComment, AMainHeaderWithALongExtendedHeaderIsReadWhole) {
  ASSERT_EQ(run(patch(long_extended_header)), 0);
  const MainHeaderBytes before = split_main_header(file_bytes(archive_));
  ASSERT_GT(before.after.size(), 5000u);
  ASSERT_EQ(replace(archive_, "past the first read\n"), "");
  const MainHeaderBytes after = split_main_header(file_bytes(archive_));
  EXPECT_EQ(after.comment, "past the first read\n");
  EXPECT_TRUE(after.after == before.after);
}

TEST_F(ArjComment, RefusedAndLeftByteForByte) {
  struct Case {
    std::string change;  // shell commands run on a.arj first
    std::string file;    // the comment file's bytes
    const char* reason;
  };
  const Case cases[] = {
      {"printf 'not an archive' > a.arj", "c", "not an ARJ archive"},
      {": > a.arj", "c", "not an ARJ archive"},
      {"cp a.txt a.arj", "c", "not an ARJ archive"},
      {patch("d[1] = 0xEB"), "c", "not an ARJ archive"},
      {patch("d[2:4] = (2601).to_bytes(2, \"little\")"), "c", "bad main header size"},
      {"truncate -s 20 a.arj", "c", "truncated main header"},
      {patch("d[12] ^= 1"), "c", "bad main header CRC"},
      {patch("d[4 + size] ^= 1"), "c", "bad main header CRC"},
      {patch("d[8] |= 0x40; fix()"), "c", "secured archive"},
      // Before archiver version 9, 0x02 marked a secured archive too; from
      // then on, one that keeps its texts in the ANSI code page.
      {patch("d[5] = 8; d[8] |= 0x02; fix()"), "c", "secured archive"},
      {patch("d[5] = 1; d[8] |= 0x02; fix()"), "c", "secured archive"},
      {patch("d[8] |= 0x02; fix()"), "caf\xe9\r\n", "ANSI"},
      {patch("d[5] = 9; d[8] |= 0x02; fix()"), "\x80", "ANSI"},
      {patch("d[8] |= 0x08; fix()"), "c", "protected archive (its ARJ-PROTECT recovery data would go stale)"},
      {patch("d[8] |= 0x48; fix()"), "c", "secured archive"},
      {patch("d[10] = 1; fix()"), "c", "not a main header"},
      {patch("d[4] = 20; fix()"), "c", "malformed main header"},
      {patch("d[3 + size] = 0x41; fix()"), "c", "unterminated"},
      {patch("d[8 + size:10 + size] = (4).to_bytes(2, \"little\")"), "c", "extended header"},
      // An extended header that ends past the first bytes read.
      {patch(long_extended_header + "; d[12 + size + 5000] ^= 1"), "c", "bad extended header CRC"},
      {"", std::string(2044, 'z'), "comment too long"},
      {"", std::string(2043, 'z') + "\n", "comment too long"},
      {"", std::string(2000, 'z') + "\n" + std::string(43, 'y'), "comment too long"},
      {"", std::string(5000, 'z') + "\nshort\n", "comment too long"},
      // A zero would end the comment in the header, so the rest would be lost.
      {"", std::string("a zero\0 cuts its line\nnext\n", 28), "zero byte at offset 6"},
      {"", std::string("\0\n", 2), "zero byte at offset 0"},
      {"", std::string(3000, '\0'), "zero byte at offset 0"},
      {"", std::string(2043, 'z') + std::string(3000, '\0'), "zero byte at offset 2043"},
      {"", "a" + std::string(1, '\0') + std::string(2044, 'q') + "\nc\n", "zero byte at offset 1"},
      {"chmod 0444 a.arj", "c", "read-only"},
      {"ln a.arj other.arj", "c", "hard links"},
      // The archive is judged before the comment file.
      {"printf 'not an archive' > a.arj", std::string(3000, 'z'), "not an ARJ archive"},
      {"cp a.txt a.arj", std::string("a\0b", 3), "not an ARJ archive"},
      {"truncate -s 20 a.arj", std::string(2044, 'z'), "truncated main header"},
      {patch("d[8] |= 0x08; fix()"), std::string(3000, 'z'), "protected archive"},
  };
  for (const Case& c : cases) {
    make_archive();
    if (!c.change.empty()) {
      ASSERT_EQ(run(c.change), 0) << c.change;
    }
    const std::string before = file_bytes(archive_);
    const auto names = directory_names(tree_.path());
    const std::string problem = replace(archive_, c.file);
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.change << ": " << problem;
    EXPECT_TRUE(file_bytes(archive_) == before) << c.change;
    EXPECT_EQ(directory_names(tree_.path()), names) << c.change;
    run("rm -f other.arj && chmod 0644 a.arj");
  }
}

// An archive that may not be changed, or whose comment file could not be
// stored, already holding the comment asked for: nothing to do, which is
// success, and not a byte or a time changes.
TEST_F(ArjComment, NothingToDoIsSuccessWhereAChangeWouldBeRefused) {
  struct Case {
    std::string make;  // shell commands that make a.arj
    std::string file;  // the comment file's bytes, the archive's comment
  };
  const Case cases[] = {
      {"/usr/bin/arj a -hk a.arj a.txt", ""},
      {"/usr/bin/arj a -hk a.arj a.txt && /usr/bin/arj c a.arj -zold.txt", "old comment\n"},
      {"/usr/bin/arj a -hk -2d a.arj a.txt", ""},
      {"/usr/bin/arj a a.arj a.txt && " + patch("d[8] |= 0x40; fix()"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    ASSERT_EQ(run("rm -f a.arj && " + c.make), 0);
    ASSERT_TRUE(split_main_header(bytes_of("a.arj")).comment == c.file);
    struct stat before;
    ASSERT_EQ(stat(archive_.c_str(), &before), 0);
    const std::string bytes = bytes_of("a.arj");
    EXPECT_EQ(replace(archive_, c.file), "");
    struct stat after;
    ASSERT_EQ(stat(archive_.c_str(), &after), 0);
    EXPECT_TRUE(bytes_of("a.arj") == bytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    // A change is still refused.
    EXPECT_NE(replace(archive_, c.file + "x"), "");
    EXPECT_TRUE(bytes_of("a.arj") == bytes);
  }
}

TEST_F(ArjComment, NoRoomForTheNewArchiveChangesNothing) {
  const std::string before = file_bytes(archive_);
  const auto names = directory_names(tree_.path());
  // A file size limit stands in for a full disk.
  std::string problem =
      testing_support::with_file_size_limit(before.size() / 2, [&] { return replace(archive_, "new comment\n"); });
  EXPECT_NE(problem.find("no room"), std::string::npos) << problem;
  EXPECT_TRUE(file_bytes(archive_) == before);
  EXPECT_EQ(directory_names(tree_.path()), names);
}

TEST(ArjCommentText, AllOfTheFileOrRefused) {
  struct Case {
    std::string file;
    std::string comment;  // "!" for refused
  };
  const Case cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\rb\x1a\xff\n", "a\rb\x1a\xff\n"},
      {std::string(2043, 'z'), std::string(2043, 'z')},
      {std::string(2042, 'z') + "\n", std::string(2042, 'z') + "\n"},
      {std::string(2043, 'z') + "\n", "!"},
      {std::string("a\0b\nc\n", 6), "!"},
      {std::string("ab\0", 3), "!"},
      {std::string(3000, 'z') + std::string("\0\n", 2), "!"},
      {std::string(2047, '\0') + "tail", "!"},
  };
  for (const Case& c : cases) {
    std::string comment = "unset";
    std::string problem = arj::comment_from_file(c.file, comment);
    if (c.comment == "!") {
      EXPECT_NE(problem, "");
      EXPECT_EQ(comment, "unset");
    } else {
      EXPECT_EQ(problem, "");
      EXPECT_TRUE(comment == c.comment) << c.file.substr(0, 10);
    }
  }
}

}  // namespace
