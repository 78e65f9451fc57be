#include "pkzip/zip_comment.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using testing_support::directory_names;
using testing_support::file_bytes;
using testing_support::quoted;
using testing_support::shell;

constexpr const char* kPlainZip = "echo hello > a.txt && zip -q a.zip a.txt";

class ZipComment : public testing::Test {
 protected:
  // Runs command in the tree with no standard input; what it printed, with
  // its standard error.
  std::string in_tree(const std::string& command, int* status = nullptr) const {
    return shell("cd " + quoted(tree_.path()) + " && (" + command + ") </dev/null", status, true);
  }
  // Runs script in the tree; it makes a.zip.
  std::string make(const std::string& script) const {
    int status = -1;
    std::string output = in_tree(script, &status);
    EXPECT_EQ(status, 0) << script << "\n" << output;
    return tree_.path() + "/a.zip";
  }
  static std::string replace(const std::string& path, const std::string& comment, int flags = O_RDWR) {
    int fd = open(path.c_str(), flags);
    if (fd < 0) return "open failed";
    std::string problem = zip::replace_comment(fd, comment);
    close(fd);
    return problem;
  }
  static std::string python_comment(const std::string& path) {
    return shell("python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).comment)' " +
                 quoted(path));
  }
  // Exit status of a reader run on the archive.
  static int status_of(const std::string& reader, const std::string& path) {
    int status = -1;
    shell(reader + " " + quoted(path) + " </dev/null", &status, true);
    return status;
  }

  testing_support::TempTree tree_;
};

TEST_F(ZipComment, ReplacedAndReadBackByOtherTools) {
  // Each maker with unzip -t's status after the change: 1 for its warnings
  // (an empty archive, a stub that its offsets do not count), else 0. The
  // old comment that holds a false end record misleads unzip until replaced.
  const std::string one_file = "echo hello > a.txt && zip -q ";
  const std::pair<std::string, int> makers[] = {
      {kPlainZip, 0},
      {std::string(kPlainZip) + " && echo old comment | zip -q -z a.zip", 0},
      {one_file + "-fz a.zip a.txt", 0},
      {one_file + "n.zip a.txt && printf 'MZ stub of a self-extractor' > a.zip && cat n.zip >> a.zip", 1},
      {one_file + "n.zip a.txt && printf 'MZ stub' > a.zip && cat n.zip >> a.zip && zip -q -A a.zip", 0},
      {one_file + "-fz n.zip a.txt && printf 'MZ stub' > a.zip && cat n.zip >> a.zip", 1},
      {"python3 -c 'import zipfile; zipfile.ZipFile(\"a.zip\", \"w\").close()'", 1},
      {"python3 -c 'import zipfile\nwith zipfile.ZipFile(\"a.zip\", \"w\") as z:\n"
       "  z.writestr(\"x.txt\", \"x\" * 1000); z.writestr(\"y/\", \"\")\n"
       "  z.comment = b\"old \" + bytes(range(256)) + b\"PK\\x05\\x06\" + b\"f\" * 40'",
       0},
      {"python3 -c 'import zipfile\nwith zipfile.ZipFile(\"a.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
       "  with z.open(\"big\", \"w\", force_zip64=True) as f: f.write(b\"data\" * 1000)'",
       0},
      // A lowered entry limit makes zipfile write the ZIP64 end record and
      // locator, as it does for archives of over 65,535 entries.
      {"python3 -c 'import zipfile\nzipfile.ZIP_FILECOUNT_LIMIT = 0\n"
       "with zipfile.ZipFile(\"a.zip\", \"w\") as z: z.writestr(\"x.txt\", \"x\"); z.comment = b\"old\"'",
       0},
  };
  const std::string comments[] = {"", "new comment", "line one\r\nline two\r\n\xe9\xff\x01", std::string(65535, 'x')};
  for (const auto& [maker, status_after] : makers) {
    for (const std::string& comment : comments) {
      const std::string path = make("rm -f a.zip n.zip && " + maker);
      struct stat before;
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      const bool has_xattr = setxattr(path.c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0;
      ASSERT_EQ(replace(path, comment), "") << maker;
      EXPECT_EQ(python_comment(path), comment) << maker;
      EXPECT_EQ(status_of("unzip -t", path), status_after) << maker;
      EXPECT_EQ(status_of("zipinfo", path), status_after) << maker;
      if (comment == "new comment") {
        EXPECT_NE(shell("unzip -z " + quoted(path)).find(comment), std::string::npos) << maker;
        EXPECT_NE(shell("zipinfo -z " + quoted(path)).find(comment), std::string::npos) << maker;
      }
      struct stat after;
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      char value[8] = {};
      if (has_xattr) {
        EXPECT_EQ(getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value), 3);
      }
    }
  }
}

TEST_F(ZipComment, EntriesAreNeverRewritten) {
  const std::string path = make(std::string(kPlainZip) + " && echo a long old comment to be cut | zip -q -z a.zip");
  const std::string before = file_bytes(path);
  ASSERT_EQ(replace(path, "ab"), "");
  const std::string after = file_bytes(path);
  const std::size_t record = before.rfind(std::string("PK\5\6", 4));
  EXPECT_EQ(after.substr(0, record + 20), before.substr(0, record + 20));
  EXPECT_EQ(after.substr(record + 20), std::string("\2\0ab", 4));
}

// A one-entry archive made by Python's zipfile with old_comment, followed
// by padding.
std::string python_zip_with(const testing_support::TempTree& tree, const std::string& old_comment,
                            const std::string& padding) {
  tree.write("old.bin", old_comment);
  shell("cd " + quoted(tree.path()) +
        " && python3 -c 'import zipfile\nwith zipfile.ZipFile(\"a.zip\", \"w\") as z:\n"
        "  z.writestr(\"x.txt\", \"hello\"); z.comment = open(\"old.bin\", \"rb\").read()'");
  const std::string path = tree.path() + "/a.zip";
  tree.write("a.zip", file_bytes(path) + padding);
  return path;
}

TEST_F(ZipComment, TransferPaddingIsTakenAndDropped) {
  struct Case {
    std::string old_comment;
    std::string padding;
    std::string comment;
    bool readers_before = true;  // false: farther from the end than zipfile looks
  };
  const Case cases[] = {
      {"old comment", std::string(52, '\x1a'), "new"},  // the rest of a 128-byte XMODEM block
      {"", std::string(1000, '\0'), "a comment longer than before"},
      {"ab", std::string(65000, '\x1a'), "c"},
      {"old", std::string(65536, '\x1a'), "", false},
      {"old", std::string(65536, '\0'), std::string(65535, 'n'), false},
      // More to cut than padding may hold: the old padding goes first.
      {std::string(65000, 'o'), std::string(65536, '\0'), "short", false},
      // The same comment: only the padding goes.
      {"same", std::string(10, '\x1a'), "same"},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.old_comment.size()) + " + " + std::to_string(c.padding.size());
    const std::string path = python_zip_with(tree_, c.old_comment, c.padding);
    const std::string before = file_bytes(path);
    if (c.readers_before) {
      // Readers take the padded archive as it is.
      EXPECT_EQ(status_of("unzip -tqq", path), 0) << label;
      EXPECT_TRUE(python_comment(path) == c.old_comment) << label;
    }
    ASSERT_EQ(replace(path, c.comment), "") << label;
    const std::string after = file_bytes(path);
    const std::size_t field = before.size() - c.padding.size() - c.old_comment.size() - 2;
    EXPECT_TRUE(after.substr(0, field) == before.substr(0, field)) << label;
    EXPECT_EQ(after.size(), field + 2 + c.comment.size()) << label;
    EXPECT_TRUE(after.ends_with(c.comment)) << label;
    EXPECT_TRUE(python_comment(path) == c.comment) << label;
    EXPECT_EQ(status_of("unzip -tqq", path), 0) << label;
  }
}

TEST_F(ZipComment, TheSameCommentChangesNothing) {
  const std::string makers[] = {
      kPlainZip,
      std::string(kPlainZip) + " && printf 'old\\r\\ncomment\\r\\n' | zip -q -z a.zip",
      "echo hello > a.txt && zip -q -fz a.zip a.txt && echo zip64 | zip -q -z a.zip",
  };
  for (const std::string& maker : makers) {
    const std::string path = make("rm -f a.zip && " + maker);
    const std::string comment = python_comment(path);
    // Any write would set the time of last change to now.
    const struct timespec old_times[2] = {{946728000, 0}, {946728000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string bytes = file_bytes(path);
    usleep(20000);  // past the clock's tick, so that a change would show in the change time
    ASSERT_EQ(replace(path, comment), "") << maker;
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_TRUE(file_bytes(path) == bytes) << maker;
    EXPECT_EQ(after.st_ino, before.st_ino) << maker;
    EXPECT_EQ(after.st_mtim.tv_sec, 946728000) << maker;
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << maker;
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << maker;
  }
}

// Python that changes the bytes d of a.zip in place.
std::string patch(const std::string& python) {
  return "python3 -c 'd = bytearray(open(\"a.zip\", \"rb\").read())\n" + python +
         "\nopen(\"a.zip\", \"wb\").write(d)'";
}

// A comment of size bytes that, with the s bytes before it (the end
// record's last fields), spells PK\5\6 and goes on as the end record of an
// empty archive ending the file: readers would take it for the real one.
std::string misleading_comment(std::size_t size, std::size_t s) {
  std::string comment = std::string("PK\5\6", 4).substr(s);
  comment.append(16, '\0');
  const std::size_t length = size + s - 22;
  comment.push_back(static_cast<char>(length & 0xFF));
  comment.push_back(static_cast<char>(length >> 8));
  comment.resize(size, 'x');
  return comment;
}

TEST_F(ZipComment, RefusedAndLeftByteForByte) {
  const std::string plain = kPlainZip;
  const std::string zip64 = "echo hello > a.txt && zip -q -fz a.zip a.txt";
  const std::string end = "i = d.rfind(b\"PK\\x05\\x06\")\n";
  struct Case {
    std::string maker;
    std::string comment;
    const char* reason;
  };
  const Case cases[] = {
      {"printf 'hello, not a zip' > a.zip", "c", "not a ZIP archive (no end record)"},
      {": > a.zip", "c", "not a ZIP archive (no end record)"},
      {"printf 'PK\\003\\004 short' > a.zip", "c", "not a ZIP archive (no end record)"},
      {plain + " && echo old comment | zip -q -z a.zip && truncate -s -3 a.zip", "c", "truncated end record"},
      {plain + " && " + patch(end + "d[i + 16] += 1"), "c", "no central directory where it says"},
      {plain + " && " + patch(end + "d[i + 16] -= 1"), "c", "no central directory where it says"},
      {plain + " && " + patch(end + "d[i + 12] += 1"), "c", "no central directory where it says"},
      {plain + " && " + patch(end + "d[i + 12] -= 1"), "c", "no central directory where it says"},
      {plain + " && " + patch(end + "d[i + 10] = 0; d[i + 8] = 0"), "c", "no central directory where it says"},
      {plain + " && printf junk >> a.zip", "c", "4 stray bytes after the end record"},
      // Transfer padding is one byte repeated, 0x1A or 0x00, up to 64 KiB.
      {plain + " && printf '\\032\\000' >> a.zip", "c", "2 stray bytes after the end record"},
      {plain + " && printf '\\000\\000\\032' >> a.zip", "c", "3 stray bytes after the end record"},
      {plain + " && head -c 65537 /dev/zero >> a.zip", "c", "65537 stray bytes after the end record"},
      {plain + " && head -c 65537 /dev/zero | tr '\\000' '\\032' >> a.zip", "c", "65537 stray bytes"},
      {plain + " && printf '\\032\\032 ' >> a.zip", "c", "3 stray bytes after the end record"},
      // An old comment that holds a second end record which checks out too:
      // of an empty archive, or pointing at this archive's own directory.
      {"python3 -c 'import zipfile\nwith zipfile.ZipFile(\"a.zip\", \"w\") as z:\n"
       "  z.comment = b\"PK\\x05\\x06\" + bytes(18) + b\"tail\"'",
       "c", "the old comment holds the end-record signature, so readers cannot agree where the archive ends"},
      {plain + " && " + patch(end + "e = d[i:i + 22]\ne[12:16] = (int.from_bytes(e[12:16], \"little\") + 22)"
                                    ".to_bytes(4, \"little\")\nd[i + 20:i + 22] = (26).to_bytes(2, \"little\")\n"
                                    "d += e + b\"tail\""),
       "c", "the old comment holds the end-record signature, so readers cannot agree"},
      // The first entry's local header would be found in the old comment,
      // gone once the comment changes.
      {plain + " && printf 'PK\\003\\004 old' | zip -q -z a.zip && " +
           patch(end + "c = d.rfind(b\"PK\\x01\\x02\")\nd[c + 42:c + 46] = (i + 22).to_bytes(4, \"little\")"),
       "c", "no central directory where it says"},
      {plain + " && " + patch(end + "d[i + 4] = 1"), "c", "multi-disk"},
      {zip64 + " && " + patch("j = d.rfind(b\"PK\\x06\\x07\")\nd[j + 8] ^= 0x40"), "c", "corrupt ZIP64"},
      {zip64 + " && " + patch("k = d.rfind(b\"PK\\x06\\x06\")\nd[k + 48] += 1"), "c",
       "no central directory where it says"},
      // A locator whose offset lies just below 2**64: sums with it wrap round.
      {zip64 + " && " + patch("j = d.rfind(b\"PK\\x06\\x07\")\nd[j + 8:j + 16] = (2**64 - 16).to_bytes(8, \"little\")"),
       "c", "corrupt ZIP64"},
      {plain, std::string(65536, 'x'), "comment too long"},
      {plain, std::string("a PK\5\6 b", 9), "end-record signature"},
      // The length field says "PK", or ends in "P", and the comment goes on.
      {plain, misleading_comment(0x4B50, 2), "end-record signature"},
      {plain, misleading_comment(0x5005, 1), "end-record signature"},
      // The top of the directory offset, unused in a ZIP64 archive, says "PK"
      // and the new length 0x0605.
      {zip64 + " && " + patch(end + "d[i + 18] = 0x50; d[i + 19] = 0x4B"), misleading_comment(0x0605, 4),
       "end-record signature"},
  };
  for (const Case& c : cases) {
    const std::string path = make("rm -f a.zip && " + c.maker);
    const std::string before = file_bytes(path);
    const auto names = directory_names(tree_.path());
    EXPECT_NE(replace(path, c.comment).find(c.reason), std::string::npos) << c.maker;
    EXPECT_TRUE(file_bytes(path) == before) << c.maker;
    EXPECT_EQ(directory_names(tree_.path()), names) << c.maker;
  }
}

TEST_F(ZipComment, ADescriptorNotOpenForWritingChangesNothing) {
  const std::string path = make(kPlainZip);
  const std::string before = file_bytes(path);
  for (const std::string comment : {"", "a longer comment than before"}) {
    EXPECT_NE(replace(path, comment, O_RDONLY).find("not open for reading and writing"), std::string::npos);
    EXPECT_TRUE(file_bytes(path) == before);
  }
}

TEST_F(ZipComment, NoRoomForTheCommentChangesNothing) {
  const std::string path = make(std::string(kPlainZip) + " && echo old | zip -q -z a.zip");
  const std::string before = file_bytes(path);
  const auto names = directory_names(tree_.path());
  // A file size limit stands in for a full disk.
  std::string problem = testing_support::with_file_size_limit(
      before.size(), [&] { return replace(path, std::string(5000, 'c')); });
  EXPECT_NE(problem.find("no room"), std::string::npos) << problem;
  EXPECT_TRUE(file_bytes(path) == before);
  EXPECT_EQ(directory_names(tree_.path()), names);
}

TEST(ZipCommentInput, TheLengthFieldAndTheCommentNeverSpellTheSignature) {
  EXPECT_EQ(zip::comment_problem(std::string(0x4B50, 'x')), "");
  EXPECT_EQ(zip::comment_problem("\5\6"), "");
  EXPECT_NE(zip::comment_problem(misleading_comment(0x4B50, 2)), "");
  EXPECT_NE(zip::comment_problem(misleading_comment(0x5005, 1)), "");
  EXPECT_NE(zip::comment_problem("\5\6" + std::string(0x4B4E, 'x')), "");
  EXPECT_NE(zip::comment_problem("K\5\6" + std::string(0x5002, 'x')), "");
  EXPECT_EQ(zip::comment_problem("K\5\6" + std::string(0x4B4D, 'x')), "");
}

TEST(ZipCommentInput, StopsAtTheEndOrAtControlZ) {
  struct Case {
    std::string input;
    std::string comment;
  };
  const Case cases[] = {
      {"", ""},
      {"text\r\nmore\r\n", "text\r\nmore\r\n"},
      {"before\x1a after", "before"},
      {"\x1a", ""},
      {std::string("nul\0inside", 11), std::string("nul\0inside", 11)},
      {std::string(70000, 'x'), std::string(65536, 'x')},
  };
  for (const Case& c : cases) {
    FILE* f = tmpfile();
    ASSERT_EQ(fwrite(c.input.data(), 1, c.input.size(), f), c.input.size());
    fflush(f);
    lseek(fileno(f), 0, SEEK_SET);
    std::string comment, error;
    EXPECT_TRUE(zip::read_comment(fileno(f), comment, error));
    EXPECT_TRUE(comment == c.comment) << c.input.substr(0, 20);
    fclose(f);
  }
}

}  // namespace
