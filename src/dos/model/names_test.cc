/*
 * Checks how host file names become DOS 8.3 names, how wildcards and attribute masks select
 * entries, and how DOS path texts resolve. The naming tests mostly go through dos_names, which
 * builds a NameTable from plain files and returns the chosen names keyed by host name; the
 * byte-order and lookup tests build the table themselves. The helpers many, letters and join
 * produce large listings, so that alias numbers grow to two and more digits. The randomized tests
 * use fixed seeds and check rules, not listed answers.
 */
#include "dos/names.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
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

// Enters each host as a regular file. The result is keyed by host, so a host passed twice leaves
// one entry, and looking up a host that the table lost gives an empty string, which then fails the
// comparison in the test.
std::map<std::string, std::string> dos_names(const std::vector<std::string>& hosts) {
  std::vector<HostEntry> entries;
  for (const std::string& h : hosts) entries.push_back({h, EntryKind::kFile});
  NameTable table(entries);
  std::map<std::string, std::string> out;
  for (const auto& e : table.entries()) out[e.host] = e.dos;
  return out;
}

// A name that already fits 8.3 is only upper-cased; others get an alias. "a.b.c.zip" splits at its
// last dot and loses the others, giving ABC and ZIP. Spaces vanish, so "My Long Name" becomes
// MYLONGNAME and is cut to MYLONG. Each byte that DOS does not take becomes one underscore, so the
// two bytes of the accented letter give CAF__. "name.html" needs an alias for its extension alone,
// and "..." has nothing left to put before the tilde.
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
  // Each host gets a table of its own, so the alias number is 1 in every row that has one and no
  // row depends on another.
  for (const Case& c : cases) {
    auto names = dos_names({c.host});
    EXPECT_EQ(names[c.host], c.dos) << c.host;
  }
}

// Puts each possible byte in the middle of a name. All the names share one table, so those that
// need an alias also have to be numbered side by side.
TEST(DosNames, NoDosNameCanChangeACommandLine) {
  std::vector<std::string> hosts;
  // Zero and the slash are left out because a host file name cannot contain them.
  for (int c = 1; c < 256; ++c)
    if (c != '/') hosts.push_back(std::string("f") + static_cast<char>(c) + "x.zip");
  for (const auto& [host, name] : dos_names(hosts)) {
    // Eight characters, a dot and three more make 12.
    EXPECT_LE(name.size(), 12u) << host;
    // Unsigned, so that bytes from 0x80 up compare as large values where plain char may be
    // negative.
    for (unsigned char c : name) {
      EXPECT_TRUE(c == '.' || dos::is_dos_name_char(c)) << host;
      // Spelled out beside is_dos_name_char, so that a mistake in that function cannot hide a
      // blank, a control byte or a redirection sign.
      EXPECT_TRUE(c > 0x20 && c < 0x7f && c != '<' && c != '>' && c != '|') << host;
    }
  }
}

// One twin owns the plain name and the others are numbered in byte order. With README.TXT present,
// the order of the rest is ReadMe.txt ('R' is 0x52), rEADME.TXT ('r' is 0x72, then 'E'),
// readme.txt ('r', then 'e'), hence ~1, ~2 and ~3.
TEST(DosNames, CaseTwinsKeepUpperThenLowerThenByteOrder) {
  auto names = dos_names({"ReadMe.txt", "readme.txt", "README.TXT", "rEADME.TXT"});
  EXPECT_EQ(names["README.TXT"], "README.TXT");
  EXPECT_EQ(names["ReadMe.txt"], "README~1.TXT");
  EXPECT_EQ(names["rEADME.TXT"], "README~2.TXT");
  EXPECT_EQ(names["readme.txt"], "README~3.TXT");
  // Without an all-upper twin the all-lower name takes the plain form, although ReadMe.txt sorts
  // before it.
  names = dos_names({"ReadMe.txt", "readme.txt"});
  EXPECT_EQ(names["readme.txt"], "README.TXT");
  EXPECT_EQ(names["ReadMe.txt"], "README~1.TXT");
  // Neither all upper nor all lower case: the first in byte order, however
  // the listing gave them.
  names = dos_names({"rEADME.TXT", "ReadMe.txt", "reADMe.txt"});
  EXPECT_EQ(names["ReadMe.txt"], "README.TXT");
  EXPECT_EQ(names["rEADME.TXT"], "README~1.TXT");
  EXPECT_EQ(names["reADMe.txt"], "README~2.TXT");
}

// Names that fit 8.3 claim their DOS names before any alias is numbered: mylong~1.zip holds number
// 1 although it is listed second, and the two long names move on to 2 and 3.
TEST(DosNames, AliasesSkipRealNamesAndDoNotShiftForOtherNames) {
  auto names = dos_names({"My Long Name.zip", "mylong~1.zip", "My Long Other.zip"});
  EXPECT_EQ(names["mylong~1.zip"], "MYLONG~1.ZIP");
  EXPECT_EQ(names["My Long Name.zip"], "MYLONG~2.ZIP");
  EXPECT_EQ(names["My Long Other.zip"], "MYLONG~3.ZIP");

  // Entries with another stem come and go without moving an alias.
  auto before = dos_names({"Alpha Beta.zip", "Zulu Yankee.arj"});
  // "Alpha Beta.arj" shares the prefix but not the extension, and "aaa long name" sorts ahead of
  // the others but has another prefix, so neither uses up a number that the first two need.
  auto after = dos_names({"Alpha Beta.zip", "Zulu Yankee.arj", "Alpha Beta.arj", "aaa long name", "b"});
  EXPECT_EQ(before["Alpha Beta.zip"], after["Alpha Beta.zip"]);
  EXPECT_EQ(before["Zulu Yankee.arj"], after["Zulu Yankee.arj"]);
}

// The base holds eight characters including the tilde and the number. Numbers 1 to 9 leave six for
// the prefix, and from 10 on only five remain: LONGN, the tilde and 10 make eight.
TEST(DosNames, TheNumberShortensThePrefix) {
  std::vector<std::string> hosts;
  // Starting at 100 keeps every number at three digits, so byte order is also numeric order and
  // the tenth host, 109, gets alias 10.
  for (int i = 0; i < 12; ++i) hosts.push_back("Long Name " + std::to_string(100 + i) + ".zip");
  auto names = dos_names(hosts);
  EXPECT_EQ(names["Long Name 100.zip"], "LONGNA~1.ZIP");
  EXPECT_EQ(names["Long Name 108.zip"], "LONGNA~9.ZIP");
  EXPECT_EQ(names["Long Name 109.zip"], "LONGN~10.ZIP");
}

// head + i + tail for i from 0 to count - 1, i padded with zeros to one
// width, so that byte order is the order of i.
std::vector<std::string> many(const std::string& head, int count, const std::string& tail = "") {
  // The width comes from the largest index, not from the count: 100 names run from 00 to 99, while
  // 10 names need a single digit.
  const std::size_t width = std::to_string(count - 1).size();
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    out.push_back(head + std::string(width - n.size(), '0') + n + tail);
  }
  return out;
}

// head followed by a, b, c, ...
std::vector<std::string> letters(const std::string& head, int count) {
  std::vector<std::string> out;
  // Ten names end at j; a count above 26 would run past the letters.
  for (int i = 0; i < count; ++i) out.push_back(head + static_cast<char>('a' + i));
  return out;
}

// Keeps the order of the parts, so a case can give the same hosts in another order and expect the
// same aliases.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Once N needs more digits, stems whose prefixes are cut alike share the
// aliases that follow: longer stems are served first, stems of one length
// in byte order, plain names hold their numbers.
TEST(DosNames, StemsThatMeetInAShortenedPrefix) {
  // In the case with two shorter stems, abcdefghi takes ABCDEF~1 to 9, ABCDE~10 to 99 and
  // ABCD~100. The stem abcde then gets ABCDE~1 to 9, finds 10 to 99 taken, and places its other 91
  // names at ABCD~101 to 191. Last comes abcd, with ABCD~1 to 99 for itself and ABCD~192 for its
  // hundredth name.
  struct Case {
    const char* what;
    std::vector<std::string> hosts;
    // Only the hosts where the numbering changes are listed; the others are in the table but are
    // not compared.
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"ten of one stem", many("abcdefghi", 10, ".txt"),
       {{"abcdefghi0.txt", "ABCDEF~1.TXT"}, {"abcdefghi8.txt", "ABCDEF~9.TXT"}, {"abcdefghi9.txt", "ABCDE~10.TXT"}}},
      {"a shorter stem queues behind", join({many("abcdefghi", 10, ".txt"), letters("abcde.txt", 10)}),
       {{"abcdefghi9.txt", "ABCDE~10.TXT"},
        {"abcde.txta", "ABCDE~1.TXT"},
        {"abcde.txti", "ABCDE~9.TXT"},
        {"abcde.txtj", "ABCDE~11.TXT"}}},
      {"a shorter stem that sorts first in bytes", join({letters("abcde.txt", 10), many("abcdefghi", 10, ".txt")}),
       {{"abcdefghi9.txt", "ABCDE~10.TXT"}, {"abcde.txtj", "ABCDE~11.TXT"}}},
      {"stems of one length in byte order", join({many("abcdegxyz", 10, ".txt"), many("abcdefghi", 10, ".txt")}),
       {{"abcdefghi9.txt", "ABCDE~10.TXT"}, {"abcdegxyz0.txt", "ABCDEG~1.TXT"}, {"abcdegxyz9.txt", "ABCDE~11.TXT"}}},
      {"three digits", many("abcdefghi", 100, ".txt"),
       {{"abcdefghi09.txt", "ABCDE~10.TXT"}, {"abcdefghi98.txt", "ABCDE~99.TXT"}, {"abcdefghi99.txt", "ABCD~100.TXT"}}},
      {"three digits, and two shorter stems",
       join({many("abcdefghi", 100, ".txt"), many("abcde.txt", 100), many("abcd.txt", 100)}),
       {{"abcdefghi99.txt", "ABCD~100.TXT"},
        {"abcde.txt00", "ABCDE~1.TXT"},
        {"abcde.txt08", "ABCDE~9.TXT"},
        {"abcde.txt09", "ABCD~101.TXT"},
        {"abcde.txt99", "ABCD~191.TXT"},
        // A stem shorter than the cut keeps its two-digit aliases to itself.
        {"abcd.txt09", "ABCD~10.TXT"},
        {"abcd.txt98", "ABCD~99.TXT"},
        {"abcd.txt99", "ABCD~192.TXT"}}},
      {"a short stem has its spaces to itself", join({many("a b.txt", 10), many("abcdefghi", 10, ".txt")}),
       {{"a b.txt9", "AB~10.TXT"}, {"abcdefghi9.txt", "ABCDE~10.TXT"}}},
      {"five digits, where a short stem meets the long ones",
       join({many("a b.txt", 10000), many("abcdefghi", 10000, ".txt")}),
       {{"abcdefghi9998.txt", "ABC~9999.TXT"},
        {"abcdefghi9999.txt", "AB~10000.TXT"},
        {"a b.txt9998", "AB~9999.TXT"},
        {"a b.txt9999", "AB~10001.TXT"}}},
      {"each extension has its own spaces",
       join({many("abcdefghi", 10, ".txt"), letters("abcde.zip", 10), many("abcdefghi", 10)}),
       {{"abcdefghi9.txt", "ABCDE~10.TXT"},
        {"abcde.zipj", "ABCDE~10.ZIP"},
        {"abcdefghi9", "ABCDE~10"}}},
      {"a plain name holds its number", join({many("abcdefghi", 10, ".txt"), {"abcde~10.txt"}}),
       {{"abcde~10.txt", "ABCDE~10.TXT"}, {"abcdefghi9.txt", "ABCDE~11.TXT"}}},
      {"a plain name holds a three-digit number",
       join({many("abcdefghi", 101, ".txt"), {"abcd~100.txt", "ABCD~102.TXT"}}),
       {{"abcd~100.txt", "ABCD~100.TXT"},
        {"ABCD~102.TXT", "ABCD~102.TXT"},
        {"abcdefghi099.txt", "ABCD~101.TXT"},
        {"abcdefghi100.txt", "ABCD~103.TXT"}}},
  };
  // With five digits only two prefix characters remain. The long stem is served first and takes
  // AB~10000, so the last name of the short stem AB goes from 9999 to 10001.
  for (const Case& c : cases) {
    auto names = dos_names(c.hosts);
    for (const auto& [host, dos] : c.expected) EXPECT_EQ(names[host], dos) << c.what << ": " << host;
  }
}

// Random directories over a few stems that share prefixes, some with plain
// names that look like aliases. Adding names never moves an alias whose
// shown prefix and extension the new names do not share, nor one of a
// longer stem; every DOS name stays unique, 8.3, and drawn from its stem.
TEST(DosNames, AddedNamesMoveNoAliasOutsideTheirSpaces) {
  // The heads agree in their first two to six letters, so their aliases meet once the numbers
  // lengthen. Where the tail is empty and the head has a dot, the number lands behind the third
  // extension character and is cut off, so all names of that family share one extension.
  struct Family {
    const char* head;  // host name: head, a number, tail
    const char* tail;
  } families[] = {
      {"abcdefghi", ".txt"}, {"abcdefxy", ""},  {"abcdegh", ".txt"}, {"abcdexy", ".zip"}, {"abcde.txt", ""},
      {"abcde.zip", ""},     {"abcd.txt", ""},  {"abcdx.txt", ""},   {"abcxyzw", ".txt"}, {"ab.txt", ""},
  };
  // These hold numbers that the counting would otherwise hand out. Only the starting directory
  // draws them, so every added name comes from a family.
  const char* plain[] = {"abcdef~3.txt", "abcde~10.txt", "abcde~47.txt", "abcd~100.txt", "abcd~150.txt",
                         "abcd~12.txt",  "abcdef~1",     "abcde~10.zip"};
  // A fixed seed repeats the same directories on each run with one standard library. Another
  // library may draw others, because the standard fixes the output of the engine but not that of
  // the distribution.
  std::mt19937 random(20240607);
  // The names of every family, or (to add) of a random few.
  auto draw = [&](bool before) {
    // A set, because the same number may be drawn twice; a family can therefore give fewer names
    // than its count.
    std::set<std::string> hosts;
    for (const Family& f : families) {
      if (!before && random() % 2 == 0) continue;
      // Up to 130 names per family, enough to reach three-digit aliases.
      const int count = std::uniform_int_distribution<int>(0, 130)(random);
      for (int i = 0; i < count; ++i)
        hosts.insert(f.head + std::to_string(std::uniform_int_distribution<int>(0, 99999)(random)) + f.tail);
    }
    if (before)
      for (const char* p : plain)
        if (random() % 2 == 0) hosts.insert(p);
    return hosts;
  };

  int queued_behind = 0;  // aliases that names of a shorter stem queued behind
  for (int trial = 0; trial < 40; ++trial) {
    const std::set<std::string> before_hosts = draw(true);
    std::set<std::string> added = draw(false);
    // A name that was there before is not an addition, and its stem must not excuse an alias that
    // moved.
    for (const std::string& h : before_hosts) added.erase(h);
    std::set<std::string> after_hosts = before_hosts;
    after_hosts.insert(added.begin(), added.end());
    auto before = dos_names({before_hosts.begin(), before_hosts.end()});
    auto after = dos_names({after_hosts.begin(), after_hosts.end()});
    // One result per host; the checks below look hosts up in this map and rely on finding them.
    ASSERT_EQ(after.size(), after_hosts.size());

    std::set<std::pair<std::string, std::string>> added_stems;  // prefix, extension
    for (const std::string& h : added) {
      dos::AliasStem stem = dos::alias_stem(h);
      added_stems.emplace(stem.prefix, stem.extension);
    }

    std::set<std::string> seen;
    for (const auto& [host, dos] : after) {
      EXPECT_TRUE(seen.insert(dos).second) << "twice: " << dos;
      EXPECT_TRUE(dos::is_short_name(dos)) << host << " " << dos;
      if (dos::is_short_name(host)) {
        // All hosts here are lower case, so no two of them compete for one upper-case form and
        // each short name must keep its own.
        EXPECT_EQ(dos, dos::upper_ascii(host));
        continue;
      }
      const dos::AliasStem stem = dos::alias_stem(host);
      // For ABCD~100.TXT the base is ABCD~100, the tilde is at 4 and there are 3 digits. A base of
      // eight less the tilde and the digits leaves 7 - 3 = 4 prefix characters, unless the stem
      // itself is shorter.
      const std::string base = dos.substr(0, dos.find('.'));
      const std::size_t tilde = base.rfind('~');
      const std::size_t digits = base.size() - tilde - 1;
      EXPECT_TRUE(stem.prefix.starts_with(base.substr(0, tilde))) << host << " " << dos;
      EXPECT_EQ(tilde, std::min(stem.prefix.size(), 7 - digits)) << host << " " << dos;
    }

    for (const std::string& host : before_hosts) {
      // Short names were checked above and have no alias that could move.
      if (dos::is_short_name(host)) continue;
      const std::string& alias = before[host];
      // The part of the prefix that survives before the tilde, ABCDE for ABCDE~10.TXT. Only stems
      // that start with it can compete for the same aliases.
      const std::string shown = alias.substr(0, alias.rfind('~'));
      const dos::AliasStem stem = dos::alias_stem(host);
      bool meets_shorter = false;
      // An added stem of the same extension and at least the same length may be served earlier and
      // move this alias, so nothing is claimed then. A shorter one is served later and is only
      // noted. The search stops at the first stem that meets, which may leave meets_shorter
      // incomplete, but the flag is not read in that case.
      bool meets = std::any_of(added_stems.begin(), added_stems.end(), [&](const auto& other) {
        const auto& [prefix, extension] = other;
        if (extension != stem.extension || !prefix.starts_with(shown)) return false;
        if (prefix.size() >= stem.prefix.size()) return true;
        meets_shorter = true;
        return false;
      });
      if (meets) continue;
      EXPECT_EQ(after[host], alias) << host;
      // Counts only aliases whose prefix was really cut; an uncut one shows its whole stem.
      if (meets_shorter && shown.size() < stem.prefix.size()) ++queued_behind;
    }
  }
  // The check above met the case that matters: a cut prefix that a shorter
  // stem shares.
  EXPECT_GT(queued_behind, 0);
}

// The table holds its names in byte order (unsigned bytes), however long
// the starts that they share and wherever a name ends within another.
TEST(DosNames, EntriesComeInByteOrder) {
  std::mt19937 random(19);
  // The literal is split because a hex escape takes in every hex digit after it: "\xff0" would be
  // one escape, not a byte and a zero.
  const std::string letters = "aA .~_\x7f" "\x80" "\xff" "0";
  // The starts are 0, 8, 16 and 24 bytes long and each begins the next, so names differ at once or
  // only after long equal stretches, and some end where others go on.
  const std::vector<std::string> starts = {"", "Notes ab", "Notes about item", "Notes about item 1234567"};
  for (int round = 0; round < 200; ++round) {
    std::set<std::string> names;
    const std::size_t count = 1 + random() % 60;
    // Draws until enough different names exist; repeats and empty names do not count.
    while (names.size() < count) {
      std::string name = starts[random() % starts.size()];
      for (std::size_t n = random() % 18; n > 0; --n) name += letters[random() % letters.size()];
      if (!name.empty()) names.insert(name);
    }
    std::vector<HostEntry> entries;
    for (const std::string& n : names) entries.push_back({n, EntryKind::kFile});
    // The set is already sorted, so without the shuffle a table that kept its input order would
    // pass.
    std::shuffle(entries.begin(), entries.end(), random);
    NameTable table(entries);
    std::vector<std::string> got;
    for (const auto& e : table.entries()) got.push_back(e.host);
    // The order of std::string compares bytes as unsigned, so the set serves as the reference.
    const std::vector<std::string> sorted(names.begin(), names.end());
    EXPECT_EQ(got, sorted) << "round " << round;
  }
}

TEST(DosNames, LookupPrefersTheDosName) {
  std::vector<HostEntry> entries = {{"ABC~1", EntryKind::kFile}, {"a b c", EntryKind::kFile},
                                    {"Downloads", EntryKind::kDirectory}};
  // "a b c" would alias to ABC~1 but that is a real name, so it is ABC~2.
  NameTable table(entries);
  // Asserted first because the next lines dereference the results.
  ASSERT_NE(table.find("abc~1"), nullptr);
  EXPECT_EQ(table.find("abc~1")->host, "ABC~1");
  EXPECT_EQ(table.find("ABC~2")->host, "a b c");
  // The nine letters of Downloads force an alias, yet the entry is found by its host name in any
  // case as well as by DOWNLO~1.
  EXPECT_EQ(table.find("downloads")->host, "Downloads");
  EXPECT_EQ(table.find("DOWNLO~1")->host, "Downloads");
  EXPECT_EQ(table.find("nothing"), nullptr);
}

// Both sides are compared as padded fields of 8 and 3. "fo?" matches FO because ? also takes a
// blank, "f?o" does not because its last o meets one, and "a*b" ignores everything after the star.
// Without a dot "*" leaves the extension blank, so it refuses FOO.ZIP.
TEST(DosWildcards, MatchAsDosDoes) {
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

// Hidden, system and directory entries are found only if the mask has their bit; archive and
// read-only entries pass under any mask. The hidden directory fails under 0x10 because every such
// bit it carries must be in the mask.
TEST(DosWildcards, TheAttributeMask) {
  using namespace dos;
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
  // C: stands in DL\NEW and D: in its root, given as an empty list, which differs from an unset
  // one. Other drives do not exist, so "E:\" fails.
  auto current = [](char drive, bool) {
    dos::DriveState s;
    s.exists = drive == 'C' || drive == 'D';
    if (drive == 'C') s.current = std::vector<std::string>{"DL", "NEW"};
    if (drive == 'D') s.current = std::vector<std::string>{};
    return s;
  };
  // The drive letter is upper-cased while the parts keep their case. From DL\NEW two steps up
  // reach the root and a third fails.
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
