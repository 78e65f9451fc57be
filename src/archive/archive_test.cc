/*
 * Checks archive identification on real files in a temporary tree mounted as drive C, and the
 * archiver commands as exact text, up to the last length that fits the buffer.
 */
#include "archive/archive.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "program_runner.h"

namespace {

using testing_support::TempTree;

TEST(IdentifyArchive, ByTheFirstTwoBytesOnly) {
  TempTree tree;
  // The bytes go through std::string, so a plain literal ends at its first zero: the ARJ case
  // writes three bytes, not four. The "P\0" case passes its length to keep the zero.
  struct Case {
    const char* name;
    std::string bytes;
    archive::ArchiveType type;
  } cases[] = {
      {"empty.zip", "", archive::ARCHIVE_NONE},
      {"p.zip", "P", archive::ARCHIVE_NONE},
      {"pk.txt", "PK and then plain text", archive::ARCHIVE_ZIP},
      {"pk2", "PK", archive::ARCHIVE_ZIP},
      {"lower.zip", "pk\3\4", archive::ARCHIVE_NONE},
      {"arj.zip", "\x60\xea\x29\x00", archive::ARCHIVE_ARJ},
      {"swapped.arj", "\xea\x60", archive::ARCHIVE_NONE},
      {"pk0", std::string("P\0", 2), archive::ARCHIVE_NONE},
  };
  for (const Case& c : cases) tree.write(c.name, c.bytes);
  dos::HostServices dos({{'C', tree.path()}}, tree.path());
  for (const Case& c : cases)
    EXPECT_EQ(archive::identify_archive(dos, (std::string("c:\\") + c.name).c_str()), c.type) << c.name;
  EXPECT_EQ(archive::identify_archive(dos, "c:\\missing.zip"), archive::ARCHIVE_NONE);
  tree.write("locked.zip", "PK");
  chmod((tree.path() + "/locked.zip").c_str(), 0);
  // Root can open a file whatever its mode, so the refusal can be expected only for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(archive::identify_archive(dos, "c:\\locked.zip"), archive::ARCHIVE_NONE);
  }
}

TEST(BuildArchiverCommand, FillsTheTemplates) {
  // The path ends in .zip in the ARJ cases too: the type alone picks the template. The last case
  // has a blank at the end of the comment file's name, which is kept and gives two blanks before
  // ">nul".
  struct Case {
    archive::ArchiveType type;
    const char* comment_file;
    const char* command;
  } cases[] = {
      {archive::ARCHIVE_ZIP, "", "pkzip -z c:\\dl\\a.zip <nul >nul"},
      {archive::ARCHIVE_ARJ, "", "arj c c:\\dl\\a.zip -znul >nul"},
      {archive::ARCHIVE_ZIP, "COMMENT.TXT", "pkzip -z c:\\dl\\a.zip <COMMENT.TXT >nul"},
      {archive::ARCHIVE_ARJ, "C:\\X\\NOTE.TXT ", "arj c c:\\dl\\a.zip -zC:\\X\\NOTE.TXT  >nul"},
  };
  for (const Case& c : cases) {
    char out[256];
    ASSERT_TRUE(archive::build_archiver_command(c.type, "c:\\dl\\a.zip", c.comment_file, out, sizeof out));
    EXPECT_STREQ(out, c.command);
  }
  EXPECT_STREQ(archive::ArchiverTable.type_name[archive::ARCHIVE_ZIP], "ZIP");
  EXPECT_STREQ(archive::ArchiverTable.type_name[archive::ARCHIVE_ARJ], "ARJ");
  EXPECT_EQ(archive::ArchiverTable.type_name[2], nullptr);
}

TEST(BuildArchiverCommand, RefusesWhatDoesNotFit) {
  // "arj c " + path + " -znul >nul" is 17 characters besides the path, and the zero follows.
  char out[32];
  // 17 + 14 is 31 characters, which with the zero fills the 32 bytes exactly; one more character
  // in the path leaves no room for the zero.
  EXPECT_TRUE(archive::build_archiver_command(archive::ARCHIVE_ARJ, std::string(14, 'p').c_str(), "", out, sizeof out));
  EXPECT_FALSE(archive::build_archiver_command(archive::ARCHIVE_ARJ, std::string(15, 'p').c_str(), "", out, sizeof out));
  // The earlier call that succeeded left a command in out, so an empty string here shows that the
  // refused call cleared it.
  EXPECT_STREQ(out, "");
}

}  // namespace
