/*
 * Checks how host file names become DOS names, how wildcards and attribute masks select entries,
 * and how DOS path text resolves against a drive's current directory. The naming tests fill a
 * NameTable with made-up host names, mostly through one helper that returns a map. The others run
 * tables of cases straight through the functions.
 */
#include "dos/names.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/paths.h"
#include "dos/services.h"
#include "dos/wildcard.h"

namespace {

using dos::EntryKind;
using dos::HostEntry;
using dos::NameTable;

// A host name that the table dropped is missing from the map, so names[...] gives an empty string
// and the comparison fails.
std::map<std::string, std::string> dos_names(const std::vector<std::string>& hosts) {
  std::vector<HostEntry> entries;
  for (const std::string& h : hosts) entries.push_back({h, EntryKind::kFile});
  NameTable table(entries);
  std::map<std::string, std::string> out;
  for (const auto& e : table.entries()) out[e.host] = e.dos;
  return out;
}

TEST(DosNames, ShortNamesAndAliases) {
  struct Case {
    const char* host;
    const char* dos;
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"GAMES.ARJ", "GAMES.ARJ"},
      {"a", "A"},
      {"x~1", "X~1"},
      {"{ok}#$.@^_", "{OK}#$.@^_"},
      {"My Long Name.zip", "MYLONG~1.ZIP"},
      {".profile", "PROFIL~1"},
      {"a.b.c.zip", "ABC~1.ZIP"},
      {"toolongname.zip", "TOOLON~1.ZIP"},
      {"name.html", "NAME~1.HTM"},
      {"semi;colon|pipe<>", "SEMI_C~1"},
      {"caf\xc3\xa9.zip", "CAF__~1.ZIP"},
      {"new\nline", "NEW_LI~1"},
      {"-dash.zip", "-DASH.ZIP"},
      {"  .zip", "~1.ZIP"},
      {"...", "~1"},
  };
  // Each name gets a table of its own, so every alias here carries number 1. In toolongname.zip
  // six characters stay before ~1, and the two bytes after caf become an underscore each.
  for (const Case& c : cases) {
    auto names = dos_names({c.host});
    EXPECT_EQ(names[c.host], c.dos) << c.host;
  }
}

TEST(DosNames, NoDosNameCanChangeACommandLine) {
  std::vector<std::string> hosts;
  for (int c = 1; c < 256; ++c)
    if (c != '/') hosts.push_back(std::string("f") + static_cast<char>(c) + "x.zip");
  // All the names share one table, so those that differ only in case, such as fax.zip and fAx.zip,
  // have to be told apart too. Twelve is eight characters, the dot and three more.
  for (const auto& [host, name] : dos_names(hosts)) {
    EXPECT_LE(name.size(), 12u) << host;
    for (unsigned char c : name) {
      EXPECT_TRUE(c == '.' || dos::is_dos_name_char(c)) << host;
      EXPECT_TRUE(c > 0x20 && c < 0x7f && c != '<' && c != '>' && c != '|') << host;
    }
  }
}

TEST(DosNames, CaseTwinsKeepUpperThenLowerThenByteOrder) {
  // README.TXT takes the plain name. The rest are numbered in byte order, where upper case comes
  // before lower: ReadMe.txt, rEADME.TXT, readme.txt. Without README.TXT, the all-lower-case name
  // wins the plain one.
  auto names = dos_names({"ReadMe.txt", "readme.txt", "README.TXT", "rEADME.TXT"});
  EXPECT_EQ(names["README.TXT"], "README.TXT");
  EXPECT_EQ(names["ReadMe.txt"], "README~1.TXT");
  EXPECT_EQ(names["rEADME.TXT"], "README~2.TXT");
  EXPECT_EQ(names["readme.txt"], "README~3.TXT");
  names = dos_names({"ReadMe.txt", "readme.txt"});
  EXPECT_EQ(names["readme.txt"], "README.TXT");
  EXPECT_EQ(names["ReadMe.txt"], "README~1.TXT");
}

TEST(DosNames, AliasesSkipRealNamesAndDoNotShiftForOtherNames) {
  auto names = dos_names({"My Long Name.zip", "mylong~1.zip", "My Long Other.zip"});
  EXPECT_EQ(names["mylong~1.zip"], "MYLONG~1.ZIP");
  EXPECT_EQ(names["My Long Name.zip"], "MYLONG~2.ZIP");
  EXPECT_EQ(names["My Long Other.zip"], "MYLONG~3.ZIP");

  // Entries with another stem come and go without moving an alias.
  auto before = dos_names({"Alpha Beta.zip", "Zulu Yankee.arj"});
  // Alpha Beta.arj sorts before the .zip and shares its stem, yet must not take its number, as the
  // extensions already keep the two aliases apart.
  auto after = dos_names({"Alpha Beta.zip", "Zulu Yankee.arj", "Alpha Beta.arj", "aaa long name", "b"});
  EXPECT_EQ(before["Alpha Beta.zip"], after["Alpha Beta.zip"]);
  EXPECT_EQ(before["Zulu Yankee.arj"], after["Zulu Yankee.arj"]);
}

TEST(DosNames, TheNumberShortensThePrefix) {
  std::vector<std::string> hosts;
  // Numbers of equal length make byte order the same as counting order. ~9 leaves room for six
  // characters of prefix, ~10 for only five.
  for (int i = 0; i < 12; ++i) hosts.push_back("Long Name " + std::to_string(100 + i) + ".zip");
  auto names = dos_names(hosts);
  EXPECT_EQ(names["Long Name 100.zip"], "LONGNA~1.ZIP");
  EXPECT_EQ(names["Long Name 108.zip"], "LONGNA~9.ZIP");
  EXPECT_EQ(names["Long Name 109.zip"], "LONGN~10.ZIP");
}

TEST(DosNames, LookupPrefersTheDosName) {
  std::vector<HostEntry> entries = {{"ABC~1", EntryKind::kFile}, {"a b c", EntryKind::kFile},
                                    {"Downloads", EntryKind::kDirectory}};
  // "a b c" would alias to ABC~1 but that is a real name, so it is ABC~2.
  NameTable table(entries);
  ASSERT_NE(table.find("abc~1"), nullptr);
  EXPECT_EQ(table.find("abc~1")->host, "ABC~1");
  EXPECT_EQ(table.find("ABC~2")->host, "a b c");
  EXPECT_EQ(table.find("downloads")->host, "Downloads");
  EXPECT_EQ(table.find("DOWNLO~1")->host, "Downloads");
  EXPECT_EQ(table.find("nothing"), nullptr);
}

TEST(DosWildcards, MatchAsDosDoes) {
  // A lone * leaves the pattern's extension empty, so it refuses FOO.ZIP. A ? also matches the
  // blank past a name's end: fo? takes FO, but f?o does not, as its o then meets that blank.
  // Characters after * in the same part do not count.
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "FOO.ZIP", true},   {"*.*", "FOO", true},       {"*.*", ".", true},
      {"*", "FOO", true},         {"*", "FOO.ZIP", false},    {"*.zip", "FOO.ZIP", true},
      {"*.ZIP", "foo.zip", true}, {"f?o.*", "FOO.ARJ", true},
      {"f?o.*", "FO.ARJ", false}, {"fo?.*", "FO.ARJ", true},  {"f??", "F", true},         {"a*b.*", "AXYZ.C", true},
      {"????????.???", "ABCDEFGH.IJK", true}, {"*.?", "A.BC", false}, {"foo.zip", "FOO.ZIP", true},
      {"*.", "FOO", true},        {"*.", "FOO.Z", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos::pattern_matches(dos::make_pattern(c.pattern), c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(DosWildcards, TheAttributeMask) {
  using namespace dos;
  // Hidden, system and directory bits must each be in the mask, while read-only and archive do not
  // exclude an entry. Mask 0x27 thus refuses a directory, whose bit is 0x10.
  struct Case {
    unsigned attributes, mask;
    bool found;
  } cases[] = {
      {ATTR_ARCHIVE, 0x10, true},          {ATTR_READONLY, 0x10, true},
      {ATTR_DIRECTORY, 0x10, true},        {ATTR_HIDDEN | ATTR_DIRECTORY, 0x10, false},
      {ATTR_SYSTEM, 0x10, false},          {ATTR_DIRECTORY, 0x27, false},
      {ATTR_HIDDEN | ATTR_SYSTEM | ATTR_READONLY, 0x27, true}, {0, 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_admits(c.attributes, c.mask), c.found) << c.attributes << " " << c.mask;
}

TEST(DosPaths, DotsSeparatorsAndCurrentDirectories) {
  // C: stands in DL\NEW, D: in its root, and no other drive exists. From DL\NEW two .. reach the
  // root and a third fails.
  auto current = [](char drive, bool) {
    dos::DriveState s;
    s.exists = drive == 'C' || drive == 'D';
    if (drive == 'C') s.current = std::vector<std::string>{"DL", "NEW"};
    if (drive == 'D') s.current = std::vector<std::string>{};
    return s;
  };
  struct Case {
    const char* text;
    const char* full;  // null when it fails
  } cases[] = {
      {"C:\\DL", "C:\\DL"},         {"c:/dl/new/", "C:\\dl\\new"},  {"\\", "C:\\"},
      {"", "C:\\DL\\NEW"},         {"C:", "C:\\DL\\NEW"},         {".", "C:\\DL\\NEW"},
      {"..", "C:\\DL"},             {"..\\..\\..", nullptr},       {"x\\..\\y", "C:\\DL\\NEW\\y"},
      {"D:sub", "D:\\sub"},         {"E:\\", nullptr},             {"c:\\\\a\\\\\\b", "C:\\a\\b"},
      {"C:\\a\\.\\b\\..", "C:\\a"},
  };
  for (const Case& c : cases) {
    auto path = dos::resolve_dots(c.text, 'C', current);
    if (c.full == nullptr) {
      EXPECT_FALSE(path) << c.text;
    } else {
      ASSERT_TRUE(path) << c.text;
      EXPECT_EQ(dos::format_path(*path), c.full) << c.text;
    }
  }
}

}  // namespace
