/*
 * Feeds drive lists to read_drive_table, using a temporary tree because the reader looks up each
 * directory on the host. Usable lists must give exactly the expected map and no problem; refused
 * ones must give an empty map and a message that names the wrong part.
 */
#include "dos/drive_table.h"

#include <gtest/gtest.h>

#include "program_runner.h"

namespace {

using Drives = std::map<char, std::string>;

TEST(DriveTable, UsableTables) {
  testing_support::TempTree tree;
  // The cases map the directories that contain these files, so both must exist.
  tree.write("a/x", "");
  tree.write("my files/x", "");
  const std::string t = tree.path();
  struct Case {
    std::string text;
    Drives drives;
  };
  const Case cases[] = {
      {"C=/", {{'C', "/"}}},
      {"c=" + t + "/a/;D=" + t, {{'C', t + "/a"}, {'D', t}}},
      // A blank inside a directory's name is part of it.
      {"D=" + t + "/my files", {{'D', t + "/my files"}}},
      {"C=/;;D=" + t + ";", {{'C', "/"}, {'D', t}}},
  };
  for (const Case& c : cases) {
    dos::DriveTable table = dos::read_drive_table(c.text.c_str());
    EXPECT_EQ(table.problem, "") << c.text;
    EXPECT_EQ(table.drives, c.drives) << c.text;
  }
  // A null pointer cannot be held in the std::string of a Case, so it is checked apart.
  EXPECT_EQ(dos::read_drive_table(nullptr).drives, (Drives{{'C', "/"}}));
}

TEST(DriveTable, RefusedTablesNameTheWrongPartAndTheForm) {
  testing_support::TempTree tree;
  tree.write("file", "");
  const std::string t = tree.path();
  struct Case {
    std::string text;
    std::string part;  // what the message must quote or say
  };
  // Spelling is checked before the host is asked, so "C=/x:D=/y" gets its message whether or not
  // /x exists.
  const Case cases[] = {
      {"C=/; D=" + t, "' D=" + t + "' begins with a blank"},
      {"D:=" + t, "'D:=" + t + "': the drive letter takes no colon"},
      {"D=files", "'files' is not an absolute host directory"},
      {"D=" + t + "/not-mounted", t + "/not-mounted: No such file or directory"},
      {"D=" + t + "/file", t + "/file is not a directory"},
      {"C=/x:D=/y", "joins items with ':'"},
      {"C=" + t + ";c=/", "drive C: is given twice"},
      {"", "no drive is given"},
      {";", "no drive is given"},
      {"D=", "'D=' maps the letter to nothing"},
      {"D =/", "'D =/' has a blank before the '='"},
      {"D= /", "'D= /' has a blank after the '='"},
      {"1=/", "'1=/' does not begin with one drive letter"},
      {"DD=/", "'DD=/' does not begin with one drive letter"},
      {"E/z", "'E/z' has no '='"},
  };
  for (const Case& c : cases) {
    dos::DriveTable table = dos::read_drive_table(c.text.c_str());
    EXPECT_TRUE(table.drives.empty()) << c.text;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(table.problem.rfind("ZELVO_DRIVES: ", 0), 0u) << table.problem;
    EXPECT_NE(table.problem.find(c.part), std::string::npos) << c.text << " -> " << table.problem;
    EXPECT_NE(table.problem.find(std::string("expected ") + dos::kDriveTableForm), std::string::npos) << table.problem;
  }
}

}  // namespace
