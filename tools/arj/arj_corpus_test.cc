// Archives made by Debian's arj with every option that changes the main
// header, and with header flags of other archiver versions, commented by us
// and by Debian's arj c side by side. Where it comments, so do we, keeping
// every header byte that it keeps and every byte after the header; where an
// archive cannot be commented, we refuse it and leave it byte for byte.
#include "arj/arj_comment.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arj/arj_test_support.h"
#include "files.h"
#include "program_runner.h"
#include "shell.h"

namespace {

using arj_testing::MainHeaderBytes;
using arj_testing::split_main_header;
using testing_support::file_bytes;
using testing_support::quoted;
using testing_support::shell;

enum class Debian { kComments, kRefuses, kRebuilds };

struct Variant {
  const char* name;
  std::string make;     // shell commands in the tree that make the archive files in arc/
  Debian debian;        // what Debian's arj c does with them
  const char* refusal;  // what our refusal says, or null when we comment
};

constexpr const char* kArj = "/usr/bin/arj";

std::string made_by(const std::string& options) {
  return std::string(kArj) + " a -y " + options + " arc/a.arj a.txt b.bin";
}

// Python that changes the main header of arc/a.arj and puts a good CRC on it.
std::string patched(const std::string& python) {
  return made_by("") +
         " && python3 -c 'import zlib\n"
         "d = bytearray(open(\"arc/a.arj\", \"rb\").read())\n"
         "size = int.from_bytes(d[2:4], \"little\")\n" +
         python +
         "\nd[4 + size:8 + size] = zlib.crc32(d[4:4 + size]).to_bytes(4, \"little\")\n"
         "open(\"arc/a.arj\", \"wb\").write(d)'";
}

// The bytes of the basic header before the comment, which every change
// keeps in place (the comment is last).
std::size_t kept_length(const MainHeaderBytes& parts) {
  const std::size_t fixed = parts.basic.empty() ? 0 : static_cast<unsigned char>(parts.basic[0]);
  return parts.basic.find('\0', fixed) + 1;
}

class ArjCorpus : public testing::TestWithParam<Variant> {
 protected:
  int in_tree(const std::string& command) const {
    int status = -1;
    shell("cd " + quoted(tree_.path()) + " && (" + command + ") </dev/null >/dev/null", &status, true);
    return status;
  }
  std::vector<std::string> archive_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree_.path() + "/arc"))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::TempTree tree_;
};

TEST_P(ArjCorpus, CommentedAsDebiansArjDoesOrRefused) {
  const Variant& v = GetParam();
  tree_.write("a.txt", "hello world\n");
  std::string noise(120000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 11);
  tree_.write("b.bin", noise);
  tree_.write("old.txt", "old archive comment\n");
  tree_.write("file.txt", "a file's comment\n");
  for (const std::string& comment : {std::string("new comment\r\nsecond line\r\n"), std::string()}) {
    tree_.write("cmt.txt", comment);
    ASSERT_EQ(in_tree("rm -rf arc ours theirs && mkdir arc && " + v.make), 0) << v.make;
    ASSERT_EQ(in_tree("cp -r arc ours && cp -r arc theirs"), 0);
    const std::vector<std::string> files = archive_files();
    const bool volumes = files.size() > 1;
    // Debian's arj comments every volume of a set in one run with -v.
    const int theirs_status =
        in_tree(std::string("cd theirs && ") + kArj + " c " + files.front() + " -z../cmt.txt -y" + (volumes ? " -v" : ""));
    EXPECT_EQ(theirs_status == 0, v.debian != Debian::kRefuses) << "Debian's arj exited with " << theirs_status;

    for (const std::string& name : files) {
      SCOPED_TRACE(name + ", comment of " + std::to_string(comment.size()) + " bytes");
      const std::string original = file_bytes(tree_.path() + "/arc/" + name);
      const std::string problem = arj::replace_comment(tree_.path() + "/ours/" + name, comment);
      const std::string ours = file_bytes(tree_.path() + "/ours/" + name);
      if (v.refusal != nullptr) {
        // An archive that already holds the comment needs no change.
        if (split_main_header(original).comment == comment) EXPECT_EQ(problem, "");
        else EXPECT_NE(problem.find(v.refusal), std::string::npos) << problem;
        EXPECT_TRUE(ours == original);
        continue;
      }
      ASSERT_EQ(problem, "");
      const MainHeaderBytes o = split_main_header(ours);
      const MainHeaderBytes before = split_main_header(original);
      EXPECT_TRUE(o.comment == comment);
      EXPECT_TRUE(o.after == before.after);
      EXPECT_EQ(o.basic.substr(0, kept_length(o)), before.basic.substr(0, kept_length(before)));
      if (v.debian != Debian::kComments) continue;
      // Every header byte that Debian's arj keeps, we keep too; where it
      // changes one (the time of the change, a few unused fields), ours
      // stays as it was.
      const MainHeaderBytes t = split_main_header(file_bytes(tree_.path() + "/theirs/" + name));
      EXPECT_TRUE(t.comment == o.comment);
      EXPECT_TRUE(t.after == o.after);
      ASSERT_EQ(kept_length(t), kept_length(o));
      for (std::size_t i = 0; i < kept_length(o); ++i)
        EXPECT_TRUE(o.basic[i] == t.basic[i] || (t.basic[i] != before.basic[i] && o.basic[i] == before.basic[i]))
            << "header byte " << i;
    }
    if (v.refusal == nullptr) {
      // The password opens the garbled archive and is not asked of the others.
      EXPECT_EQ(in_tree(std::string("cd ours && ") + kArj + " t " + files.front() + " -gsecret -y" +
                        (volumes ? " -v" : "")),
                0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ArjCorpus,
    testing::Values(
        Variant{"Plain", made_by(""), Debian::kComments, nullptr},
        Variant{"DosCompatible", made_by("-2d"), Debian::kComments, nullptr},
        Variant{"Garbled", made_by("-gsecret"), Debian::kComments, nullptr},
        Variant{"Stored", made_by("-m0"), Debian::kComments, nullptr},
        Variant{"Method1", made_by("-m1"), Debian::kComments, nullptr},
        Variant{"Method2", made_by("-m2"), Debian::kComments, nullptr},
        Variant{"Method3", made_by("-m3"), Debian::kComments, nullptr},
        Variant{"Method4", made_by("-m4"), Debian::kComments, nullptr},
        Variant{"OldArchiveAndFileComments",
                made_by("-zold.txt") + " && " + kArj + " c arc/a.arj a.txt -jzfile.txt -y", Debian::kComments,
                nullptr},
        Variant{"Chapters",
                std::string(kArj) + " a -y arc/a.arj a.txt && " + kArj + " cc arc/a.arj -y && " + kArj +
                    " ac arc/a.arj b.bin -y && " + kArj + " ac arc/a.arj old.txt -y",
                Debian::kComments, nullptr},
        Variant{"Volumes", std::string(kArj) + " a -y -va -v40k arc/a.arj a.txt b.bin", Debian::kComments, nullptr},
        Variant{"DosCompatibleVolumes", std::string(kArj) + " a -y -2d -va -v40k arc/a.arj b.bin", Debian::kComments,
                nullptr},
        // Envelope fields hold values, but no flag says the archive is secured.
        Variant{"EnvelopeFieldsWithoutTheFlag", patched("d[24:28] = (1234).to_bytes(4, \"little\"); d[30] = 0x21"),
                Debian::kComments, nullptr},
        Variant{"BackupAndDualNameFlags", patched("d[8] |= 0xA0"), Debian::kComments, nullptr},
        // Debian's arj refuses every archive in the ANSI code page on a DOS
        // code page system; 7-bit text is the same in both, so we comment.
        Variant{"AnsiCodePage", patched("d[8] |= 0x02"), Debian::kRefuses, nullptr},
        Variant{"Secured", patched("d[8] |= 0x40"), Debian::kRefuses, "secured archive"},
        Variant{"SecuredByAnOldVersion", patched("d[5] = 6; d[8] |= 0x02"), Debian::kRefuses, "secured archive"},
        // Debian's arj rebuilds the recovery data; we keep every byte after
        // the header, so we refuse.
        Variant{"Protected", made_by("-hk"), Debian::kRebuilds, "ARJ-PROTECT"},
        Variant{"ProtectedDosCompatible", made_by("-hk -2d"), Debian::kRebuilds, "ARJ-PROTECT"}),
    [](const testing::TestParamInfo<Variant>& param) { return std::string(param.param.name); });

}  // namespace
