/*
 * Checks that the full path of a file just presented by a search leads back to that same entry.
 * The first test compares texts through PresentedPath alone. The others run HostServices on a
 * temporary tree: a search presents a file, the directory is changed from the host side, and then
 * the path is asked for. That order matters, because the first call after the search may be
 * answered without a new look at the disk.
 */
#include "dos/presented.h"

#include <functional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "program_runner.h"

namespace {

using testing_support::TempTree;

// The path must be equal byte for byte apart from the case of ASCII letters. Other spellings of
// the same place, with slashes, a dot part or no drive, do not match, and nor do accented bytes
// that differ only in case.
TEST(PresentedPath, MatchesOnlyTheFullPathInAnyCase) {
  struct Case {
    const char* dir;
    const char* name;
    const char* text;
    bool matches;
  } cases[] = {
      {"C:\\DL", "FOO.ZIP", "c:\\dl\\foo.zip", true},
      {"C:\\DL", "FOO.ZIP", "C:\\DL\\FOO.ZIP", true},
      {"C:\\DL", "FOO.ZIP", "C:\\dl\\Foo.Zip", true},
      {"C:\\", "FOO.ZIP", "c:\\foo.zip", true},
      {"C:\\DL", "FOO.ZIP", "c:/dl/foo.zip", false},
      {"C:\\DL", "FOO.ZIP", "c:\\dl\\.\\foo.zip", false},
      {"C:\\DL", "FOO.ZIP", "c:\\dl\\foo.zi", false},
      {"C:\\DL", "FOO.ZIP", "c:\\dl\\foo.zip\\", false},
      {"C:\\DL", "FOO.ZIP", "d:\\dl\\foo.zip", false},
      {"C:\\DL", "FOO.ZIP", "\\dl\\foo.zip", false},
      {"C:\\DL", "~1", "c:\\dl\\^1", false},  // only letters compare without case
      // Paths and names longer than a word, which compare a word at a time.
      {"C:\\ABCDEFGH", "NOTESA~1.TEX", "c:\\abcdefgh\\notesa~1.tex", true},
      {"C:\\ABCDEFGH", "NOTESA~1.TEX", "c:\\abcdEfgh\\Notesa~1.teX", true},
      {"C:\\ABCDEFGH", "NOTESA~1.TEX", "c:\\abcdefgh\\notesa~1.tey", false},
      {"C:\\ABCDEFGH", "NOTESA~1.TEX", "c:\\abcdefgh\\notesb~1.tex", false},
      {"C:\\ABCDEFGH", "NOTESA~1.TEX", "c:\\abcdefgx\\notesa~1.tex", false},
      {"C:\\ABCDEFGH", "NOTESA~1.TEX", "c:\\abcdefgh\\notesa~1.te", false},
      // Bytes one bit away from a letter's other case are not that letter.
      {"C:\\DL", "A`{}~!#$", "c:\\dl\\a`{}~!#$", true},
      {"C:\\DL", "A`{}~!#$", "c:\\dl\\a@[]^!#$", false},
      {"C:\\DL", "A@[]^!#$", "c:\\dl\\a`{}~!#$", false},
      {"C:\\DL", "\xC9T\xC9", "c:\\dl\\\xE9t\xE9", false},
  };
  for (const Case& c : cases) {
    dos::DosDirs dirs;
    std::shared_ptr<const dos::DosDir> dir = dirs.root(c.dir[0]);
    // Every directory starts with a drive, a colon and a backslash, so index 3 is either the end
    // of the text, for a root, or the start of its one directory name.
    if (c.dir[3] != '\0') dir = dirs.below(dir, c.dir + 3);
    dos::PresentedPath path(dir, c.name);
    EXPECT_EQ(path.matches(c.text), c.matches) << c.dir << " " << c.name << " / " << c.text;
  }
  EXPECT_FALSE(dos::rememberable("."));
  EXPECT_FALSE(dos::rememberable(".."));
  EXPECT_FALSE(dos::rememberable(""));
  EXPECT_TRUE(dos::rememberable("PROFIL~1"));
}

class PresentedOnDisk : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }
  // A search of c:\dl that presents its first file.
  std::string present_first(dos::HostServices& dos) {
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(dos.find_first("c:\\dl\\*.*", dos::ATTR_ARCHIVE, record_), 0);
    return record_.name;
  }
  TempTree tree_;
  // Kept in the fixture so that a test can continue the same search with find_next.
  dos::FindRecord record_;
};

// Each case changes the directory after the search presented Foo.zip as
// FOO.ZIP, then asks about c:\dl\foo.zip.
TEST_F(PresentedOnDisk, TheEntryPresentedIsTheOneAnswered) {
  struct Case {
    const char* what;
    const char* change;    // shell command run in the tree
    const char* answered;  // host name the exact path gives; null: nothing
  } cases[] = {
      {"nothing changed", "true", "Foo.zip"},
      {"a host name now owns the DOS name", "echo PK > dl/FOO.ZIP", "Foo.zip"},
      {"the entry was removed", "rm dl/Foo.zip", nullptr},
      {"the entry became a link out of the tree", "rm dl/Foo.zip && ln -s ../out/o.zip dl/Foo.zip", nullptr},
      {"the entry became a directory", "rm dl/Foo.zip && mkdir dl/Foo.zip", nullptr},
  };
  for (const Case& c : cases) {
    // A new tree for each row, so that one change does not carry over into the next.
    TempTree tree;
    tree.write("dl/Foo.zip", "PK");
    tree.write("out/o.zip", "PK");
    dos::HostServices dos({{'C', tree.path()}}, tree.path());
    dos::FindRecord r;
    ASSERT_EQ(dos.find_first("c:\\dl\\*.*", dos::ATTR_ARCHIVE, r), 0) << c.what;
    ASSERT_STREQ(r.name, "FOO.ZIP") << c.what;
    // The steps are joined with &&, so a zero status means that all of them worked.
    ASSERT_EQ(std::system(("cd " + tree.path() + " && " + c.change).c_str()), 0) << c.what;
    // The open comes first and uses up the answer left by the search; the find_first below
    // therefore has to look at the disk and can notice a removed entry.
    dos::Handle handle = dos.open("c:\\dl\\foo.zip", "rb");
    if (handle != dos::kNoHandle) dos.close(handle);
    dos::FindRecord again;
    const bool found = dos.find_first("c:\\dl\\foo.zip", dos::ATTR_ARCHIVE, again) == 0;
    if (c.answered == nullptr) {
      EXPECT_FALSE(found) << c.what;
      EXPECT_EQ(handle, dos::kNoHandle) << c.what;
    } else {
      EXPECT_TRUE(found) << c.what;
      EXPECT_NE(handle, dos::kNoHandle) << c.what;
      // Even when FOO.ZIP exists as a host name, the exact path still gives Foo.zip, the entry
      // that was presented.
      EXPECT_EQ(dos.host_path("c:\\dl\\foo.zip"), tree.path() + "/dl/" + c.answered) << c.what;
    }
  }
}

// The file is gone before the first question, so a success can only come from what the search
// remembered.
TEST_F(PresentedOnDisk, TheNextCallIsAnsweredFromTheSearchAndOnlyThatOne) {
  tree_.write("dl/Foo.zip", "PK");
  dos::HostServices dos({{'C', tree_.path()}}, tree_.path());
  ASSERT_EQ(present_first(dos), "FOO.ZIP");
  ASSERT_EQ(unlink(at("dl/Foo.zip").c_str()), 0);
  dos::FindRecord r;
  EXPECT_EQ(dos.find_first("c:\\dl\\foo.zip", dos::ATTR_ARCHIVE, r), 0);
  unsigned bits;
  // The find_first above used up the remembered answer, so this call and the next one see that the
  // file is missing.
  EXPECT_FALSE(dos.get_attributes("c:\\dl\\foo.zip", bits));
  EXPECT_NE(dos.find_first("c:\\dl\\foo.zip", dos::ATTR_ARCHIVE, r), 0);
}

// Every call that takes a name counts as one: after any of them, the entry
// presented before is looked at afresh.
TEST(PresentedOnDiskCalls, AnyCallInBetweenEndsTheShortcut) {
  struct Case {
    const char* what;
    std::function<void(dos::HostServices&)> call;
  } cases[] = {
      {"find_first", [](dos::HostServices& d) { dos::FindRecord r; d.find_first("c:\\other\\*.*", 0x27, r); }},
      {"full_path", [](dos::HostServices& d) { char out[80]; d.full_path(out, "c:\\other", sizeof out); }},
      {"get_attributes", [](dos::HostServices& d) { unsigned bits; d.get_attributes("c:\\other", bits); }},
      {"set_attributes", [](dos::HostServices& d) { d.set_attributes("c:\\other\\o.txt", 0); }},
      {"open", [](dos::HostServices& d) { d.close(d.open("c:\\other\\o.txt", "rb")); }},
      {"host_path", [](dos::HostServices& d) { d.host_path("c:\\other"); }},
      {"entry_place", [](dos::HostServices& d) {
         // The place carries an open directory descriptor, which the caller has to close.
         if (auto place = d.entry_place("c:\\other\\o.txt")) ::close(place->dir_fd);
       }},
      {"current_directory_unreadable", [](dos::HostServices& d) { d.current_directory_unreadable("other"); }},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.write("dl/Foo.zip", "PK");
    tree.write("other/o.txt", "x");
    dos::HostServices dos({{'C', tree.path()}}, tree.path());
    dos::FindRecord r;
    ASSERT_EQ(dos.find_first("c:\\dl\\*.*", dos::ATTR_ARCHIVE, r), 0) << c.what;
    ASSERT_EQ(unlink((tree.path() + "/dl/Foo.zip").c_str()), 0) << c.what;
    // What the call returns does not matter, only that it was made. Without it the search below
    // would still find the removed file, as in the test before.
    c.call(dos);
    dos::FindRecord again;
    EXPECT_NE(dos.find_first("c:\\dl\\foo.zip", dos::ATTR_ARCHIVE, again), 0) << c.what;
  }
}

TEST_F(PresentedOnDisk, AnyOtherSpellingOrALaterSearchResolvesAfresh) {
  tree_.write("dl/Foo.zip", "PK");
  tree_.write("dl/zz.zip", "PK");
  dos::HostServices dos({{'C', tree_.path()}}, tree_.path());
  ASSERT_EQ(present_first(dos), "FOO.ZIP");
  // Both Foo.zip and FOO.ZIP now exist. A fresh resolution gives the all-upper name, so the answer
  // shows which way was taken.
  tree_.write("dl/FOO.ZIP", "PK");
  EXPECT_EQ(dos.host_path("c:\\dl\\foo.zip"), at("dl/Foo.zip"));
  EXPECT_EQ(dos.host_path("c:\\dl\\.\\foo.zip"), at("dl/FOO.ZIP"));
  EXPECT_EQ(dos.host_path("c:/dl/foo.zip"), at("dl/FOO.ZIP"));
  // Presenting ZZ.ZIP replaces the remembered entry, so the exact path now resolves to FOO.ZIP as
  // well.
  ASSERT_EQ(dos.find_next(record_), 0);
  EXPECT_STREQ(record_.name, "ZZ.ZIP");
  EXPECT_EQ(dos.host_path("c:\\dl\\foo.zip"), at("dl/FOO.ZIP"));
}

}  // namespace
