/*
 * Exercises the layer that presents host directories as DOS drives, and the runner that starts a
 * command interpreter through it. The tests build a small tree on the host, map drive letters onto
 * it, call the layer with DOS paths, and compare the answers with what the host itself reports
 * through stat, xattrs and file contents. Order matters in many of them: files are changed between
 * two calls to show what the layer keeps from a listing and what it looks at again. Those that
 * count listings or compare first answers start from a new HostServices, because an earlier call
 * may leave remembered state behind.
 */
#include "dos/command_runner.h"
#include "dos/host.h"
#include "dos/names.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "program_runner.h"

namespace {

using testing_support::TempTree;

// gtest builds a new fixture object for each test, so tree_ and the files in it are not shared
// between tests. D: lies inside C:, so a file under d can be reached through either letter.
class Host : public ::testing::Test {
 protected:
  std::string host(const std::string& relative) const { return tree_.path() + "/" + relative; }
  // The directory comes into being as the parent of a file that is then removed. The comma
  // operator guarantees write before unlink, and the directory must end up empty because searches
  // compare complete lists of names.
  void mkdir_p(const std::string& relative) const { tree_.write(relative + "/.keep", ""), unlink(host(relative + "/.keep").c_str()); }
  // Services with C: at the tree and D: at tree/d, current directory cwd.
  dos::HostServices services(const std::string& cwd = "") const {
    return dos::HostServices({{'C', tree_.path()}, {'D', tree_.path() + "/d"}}, host(cwd));
  }
  // A result of 0 means that r holds an entry, and anything else ends the loop. A search that
  // fails at once and one that finds nothing both give an empty list. The same r must go back to
  // find_next, since it identifies the search being continued.
  std::vector<std::string> find_all(dos::HostServices& dos, const char* pattern, unsigned mask) const {
    std::vector<std::string> names;
    dos::FindRecord r;
    for (int f = dos.find_first(pattern, mask, r); f == 0; f = dos.find_next(r)) names.push_back(r.name);
    return names;
  }
  std::string xattr(const std::string& relative) const { return testing_support::dos_attrib_value(host(relative)); }

  TempTree tree_;
};

TEST_F(Host, FullPath) {
  mkdir_p("dl/new");
  mkdir_p("d/files");
  mkdir_p("My Downloads");
  mkdir_p(std::string(60, 'x'));
  tree_.write("dl/Read Me.txt", "");
  dos::HostServices dos = services("dl/new");
  struct Case {
    const char* path;
    const char* full;  // null: fails
  } cases[] = {
      {"C:\\DL", "C:\\DL"},
      {"c:/dl/new/", "C:\\DL\\NEW"},
      {"c:\\", "C:\\"},
      {"C:", "C:\\DL\\NEW"},
      {"", "C:\\DL\\NEW"},
      {".", "C:\\DL\\NEW"},
      {"..\\READ~1.TXT", "C:\\DL\\READ~1.TXT"},
      {"../read me.txt", "C:\\DL\\README~1.TXT"},  // a long name, in any case
      {"\\my downloads", "C:\\MYDOWN~1"},
      {"c:\\dl\\nothere\\x", "C:\\DL\\NOTHERE\\X"},
      {"c:\\dl\\*.*", "C:\\DL\\*.*"},
      {"D:", "D:\\"},
      {"d:files", "D:\\FILES"},
      {"E:\\", nullptr},
      {"..\\..\\..", nullptr},
  };
  for (const Case& c : cases) {
    // The preset text shows that a failing call leaves the buffer alone, so a caller may keep its
    // old value there.
    char dest[80] = "untouched";
    bool ok = dos.full_path(dest, c.path, sizeof dest);
    if (c.full == nullptr) {
      EXPECT_FALSE(ok) << c.path;
      EXPECT_STREQ(dest, "untouched") << c.path;
    } else {
      EXPECT_TRUE(ok) << c.path;
      EXPECT_STREQ(dest, c.full) << c.path;
    }
  }
}

TEST_F(Host, FullPathLimitCountsTheZero) {
  dos::HostServices dos = services();
  std::string name(76, 'A');  // "C:\" + 76 = 79 characters
  char dest[80] = "untouched";
  EXPECT_TRUE(dos.full_path(dest, ("c:\\" + name).c_str(), 80));
  EXPECT_EQ(std::strlen(dest), 79u);
  // The successful call overwrote dest, so the marker must be set again before the failing one.
  std::strcpy(dest, "untouched");
  // One more letter makes 80 characters, which need 81 bytes with the terminating zero. The call
  // must fail and not cut the name short.
  EXPECT_FALSE(dos.full_path(dest, ("c:\\" + name + "B").c_str(), 80));
  EXPECT_STREQ(dest, "untouched");
}

// A current directory can be unusable because it lies outside the drives, is empty, is not
// absolute or no longer exists. Relative names must then fail, because resolving them from the
// root would silently address other files.
TEST_F(Host, ACurrentDirectoryThatCannotBeReadResolvesNoRelativeName) {
  mkdir_p("c/sub");
  mkdir_p("d");
  struct Case {
    const char* name;
    std::string drive_c;
    std::string cwd;
    bool readable;
  } cases[] = {
      {"inside the drive", host("c"), host("c/sub"), true},
      {"outside every drive", host("c"), "/", false},
      // What a failed getcwd gives: it must not count as the root.
      {"unknown, C: at the root", "/", "", false},
      {"unknown, C: in the tree", host("c"), "", false},
      {"not absolute", "/", "c/sub", false},
      {"removed", host("c"), host("c/gone"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly and not through services(), because both the root of C: and the current
    // directory change with the case.
    dos::HostServices dos({{'C', c.drive_c}, {'D', host("d")}}, c.cwd);
    for (const char* relative : {"", ".", "sub", "c:sub", "..\\sub"}) {
      char dest[80] = "untouched";
      EXPECT_EQ(dos.full_path(dest, relative, sizeof dest), c.readable) << relative;
      // The query must agree with full_path in both directions, so that a caller can tell this
      // cause of failure from others.
      EXPECT_EQ(dos.current_directory_unreadable(relative), !c.readable) << relative;
    }
    EXPECT_EQ(dos.host_path("..\\sub").has_value(), c.readable);
    // Paths from a root, and drives whose current directory is their root,
    // never need it.
    for (const char* rooted : {"c:\\sub", "\\sub", "d:", "d:\\", "d:x", "e:x"}) {
      // "e:x" names a drive that is not mapped. It cannot be resolved either, but the current
      // directory is not the reason, so the answer is still false.
      EXPECT_FALSE(dos.current_directory_unreadable(rooted)) << rooted;
    }
    char dest[80];
    EXPECT_TRUE(dos.full_path(dest, "d:", sizeof dest));
    EXPECT_STREQ(dest, "D:\\");
  }
}

TEST_F(Host, SearchOrderDotsAndMask) {
  for (const char* f : {"b.zip", "A.ARJ", "c.txt", "noext", ".hidden", "sys.bin", "hid.zip"}) tree_.write(std::string("dl/") + f, "x");
  mkdir_p("dl/sub");
  mkdir_p("dl/hdir");
  // The length counts the characters of the text without a terminating zero: 4 for "0x24", 3 for
  // "0x2".
  setxattr(host("dl/sys.bin").c_str(), "user.DOSATTRIB", "0x24", 4, 0);
  setxattr(host("dl/hid.zip").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
  setxattr(host("dl/hdir").c_str(), "user.DOSATTRIB", "0x2", 3, 0);
  dos::HostServices dos = services();
  // Mask 0x10 admits directories besides ordinary files, but neither hidden nor system entries. So
  // .hidden, hid.zip and hdir are left out for the 0x02 bit and sys.bin for 0x04.
  EXPECT_EQ(find_all(dos, "c:\\dl\\*.*", 0x10),
            (std::vector<std::string>{".", "..", "A.ARJ", "B.ZIP", "C.TXT", "NOEXT", "SUB"}));
  // Mask 0x27 has the hidden and system bits but not 0x10, so the dots, SUB and HDIR disappear.
  // HIDDEN~1 stands before A.ARJ, which is the order of the host names (.hidden first) and not of
  // the DOS names.
  EXPECT_EQ(find_all(dos, "c:\\dl\\*.*", 0x27),
            (std::vector<std::string>{"HIDDEN~1", "A.ARJ", "B.ZIP", "C.TXT", "HID.ZIP", "NOEXT", "SYS.BIN"}));
  EXPECT_EQ(find_all(dos, "C:\\DL\\*.ZIP", 0x27), (std::vector<std::string>{"B.ZIP", "HID.ZIP"}));
  // A pattern without a dot matches names without an extension, unlike *.*, which also takes those
  // that have one.
  EXPECT_EQ(find_all(dos, "c:\\dl\\*", 0x10), (std::vector<std::string>{".", "..", "NOEXT", "SUB"}));
  EXPECT_EQ(find_all(dos, "c:\\dl\\b.zip", 0x10), (std::vector<std::string>{"B.ZIP"}));
  // Naming a file exactly does not get round the mask: the system bit is set on the file and
  // missing from 0x10.
  EXPECT_EQ(find_all(dos, "c:\\dl\\sys.bin", 0x10), std::vector<std::string>{});
  EXPECT_EQ(find_all(dos, "c:\\*.*", 0x10), (std::vector<std::string>{"DL"}));  // no dots at a root
  // A root is presented as a directory; a missing path finds nothing.
  dos::FindRecord r;
  ASSERT_EQ(dos.find_first("c:\\", 0x10, r), 0);
  EXPECT_EQ(r.attrib, unsigned{dos::ATTR_DIRECTORY});
  // The root counts as a directory here too, so a mask without 0x10 does not find it.
  EXPECT_NE(dos.find_first("c:\\", 0x27, r), 0);
  EXPECT_NE(dos.find_first("c:\\nothere\\*.*", 0x27, r), 0);
  EXPECT_NE(dos.find_first("c:\\dl\\b.zip\\*.*", 0x27, r), 0);
}

TEST_F(Host, OnlyFilesAndDirectoriesArePresented) {
  tree_.write("dl/real.zip", "PK");
  mkdir_p("target/inner");
  ASSERT_EQ(symlink(host("target").c_str(), host("dl/linkdir").c_str()), 0);
  ASSERT_EQ(symlink(host("dl/real.zip").c_str(), host("dl/link.zip").c_str()), 0);
  // This link points to itself, so following it can never reach a file. The search must pass over
  // it and carry on.
  ASSERT_EQ(symlink("loop", host("dl/loop").c_str()), 0);
  ASSERT_EQ(mkfifo(host("dl/fifo").c_str(), 0644), 0);
  dos::HostServices dos = services();
  // Mask 0x37 admits directories, hidden and system entries alike, so what is missing from the
  // result is missing because of its type and not its attributes.
  EXPECT_EQ(find_all(dos, "c:\\dl\\*.*", 0x37), (std::vector<std::string>{".", "..", "REAL.ZIP"}));
  // A path that names a link to a directory exactly is followed.
  EXPECT_EQ(find_all(dos, "c:\\dl\\linkdir", 0x10), (std::vector<std::string>{"LINKDIR"}));
  EXPECT_EQ(find_all(dos, "c:\\dl\\linkdir\\*.*", 0x10), (std::vector<std::string>{".", "..", "INNER"}));
  // A plain open of a FIFO for reading waits until a writer appears, and there is none here. A
  // layer that tried it would hang this test.
  EXPECT_EQ(dos.open("c:\\dl\\fifo", "rb"), dos::kNoHandle);
  EXPECT_EQ(dos.open("c:\\dl\\link.zip", "rb"), dos::kNoHandle);
}

// A search for directories only presents what the plain search presents
// with the directory bit, in the same order, with the same attributes; it
// never looks at an entry that its listing shows to be a file.
TEST_F(Host, ADirectorySearchPresentsTheDirectoriesOfThePlainSearch) {
  for (const char* d : {"dl/sub", "dl/Long Directory Name", "dl/hdir", "dl/sdir", "dl/ro", "dl/.git", "target"})
    mkdir_p(d);
  for (const char* f : {"dl/a.zip", "dl/Long File Name.txt", "dl/hid.zip", "dl/sys.bin", "dl/zz/inner.zip"})
    tree_.write(f, "PK");
  // hdir and sdir are stored with the directory bit plus hidden (0x12) or system (0x14), so that
  // the masks below admit them in different combinations.
  setxattr(host("dl/hdir").c_str(), "user.DOSATTRIB", "0x12", 4, 0);
  setxattr(host("dl/sdir").c_str(), "user.DOSATTRIB", "0x14", 4, 0);
  setxattr(host("dl/hid.zip").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
  setxattr(host("dl/sys.bin").c_str(), "user.DOSATTRIB", "0x24", 4, 0);
  // Without the owner-write bit the directory reads as 0x11, which shows that the directory search
  // reports mode bits as well.
  ASSERT_EQ(chmod(host("dl/ro").c_str(), 0555), 0);
  ASSERT_EQ(symlink(host("target").c_str(), host("dl/linkdir").c_str()), 0);
  ASSERT_EQ(symlink(host("dl/a.zip").c_str(), host("dl/link.zip").c_str()), 0);
  ASSERT_EQ(mkfifo(host("dl/fifo").c_str(), 0644), 0);
  using Found = std::vector<std::pair<std::string, unsigned>>;
  // What the search presents; of the plain search only the directories.
  auto search = [](dos::HostServices& dos, bool directories, const char* pattern, unsigned mask) {
    Found found;
    dos::FindRecord r;
    // Both kinds of search go on with the same find_next, which takes no flag. The limit to
    // directories must therefore travel with the search that r identifies.
    int f = directories ? dos.find_first_directory(pattern, mask, r) : dos.find_first(pattern, mask, r);
    for (; f == 0; f = dos.find_next(r))
      if (directories || (r.attrib & dos::ATTR_DIRECTORY) != 0) found.emplace_back(r.name, r.attrib);
    return found;
  };
  for (const char* pattern : {"c:\\dl\\*.*", "c:\\dl\\*", "c:\\dl\\s*.*", "c:\\*.*", "c:\\dl\\sub", "c:\\dl\\a.zip"}) {
    // 0x27 lacks the directory bit, so the plain search yields no directories and the directory
    // search must come back empty too.
    for (unsigned mask : {0x10u, 0x12u, 0x16u, 0x37u, 0x27u}) {
      // Each from a fresh layer, and again from one that has just made
      // the other search.
      dos::HostServices plain_first = services();
      const Found plain = search(plain_first, false, pattern, mask);
      dos::HostServices fresh = services();
      EXPECT_EQ(search(fresh, true, pattern, mask), plain) << pattern << " mask " << mask;
      EXPECT_EQ(search(plain_first, true, pattern, mask), plain) << pattern << " mask " << mask;
    }
  }
  dos::HostServices dos = services();
  // HDIR, SDIR and .git need the hidden or system bit in the mask and are absent. RO stays with
  // 0x11, because read-only does not keep an entry out.
  EXPECT_EQ(search(dos, true, "c:\\dl\\*.*", 0x10),
            (Found{{".", 0x10}, {"..", 0x10}, {"LONGDI~1", 0x10}, {"RO", 0x11}, {"SUB", 0x10}, {"ZZ", 0x10}}));

  // Once listed, a file replaced by a directory of its name is passed over
  // unseen by the directory search, where the plain search, which looks at
  // every entry, finds the directory.
  for (bool directories : {false, true}) {
    tree_.write("dl/was.zip", "PK");
    dos::HostServices layer = services();
    dos::FindRecord r;
    const char* all = "c:\\dl\\*.*";
    // The first answer is ".", so the listing has been taken while was.zip was still a file and
    // its entry has not been presented yet.
    ASSERT_EQ(directories ? layer.find_first_directory(all, 0x10, r) : layer.find_first(all, 0x10, r), 0);
    EXPECT_STREQ(r.name, ".");
    ASSERT_EQ(unlink(host("dl/was.zip").c_str()), 0);
    mkdir_p("dl/was.zip");
    bool seen = false;
    while (layer.find_next(r) == 0) seen = seen || std::string(r.name) == "WAS.ZIP";
    EXPECT_EQ(seen, !directories) << (directories ? "directory search" : "plain search");
    // The name must be free again, since the second round writes a file there.
    ASSERT_EQ(rmdir(host("dl/was.zip").c_str()), 0);
  }
}

TEST_F(Host, AnArchiversLeftOverCopyIsNeverPresented) {
  tree_.write("dl/a.arj", "\x60\xea");
  tree_.write("dl/.zelvo-arj-Ab12Cd", "\x60\xea half");
  tree_.write("dl/.zelvo-arj-notes", "a user's own file");
  dos::HostServices dos = services();
  // The mask admits hidden entries, so the half-written copy is left out by its name. The similar
  // name ending in "notes" is kept: sharing the prefix is not enough to be passed over.
  EXPECT_EQ(find_all(dos, "c:\\dl\\*.*", 0x37), (std::vector<std::string>{".", "..", "ZELVO-~1", "A.ARJ"}));
}

TEST_F(Host, SearchesAreSnapshotsAndNest) {
  for (const char* f : {"a/1.zip", "a/2.zip", "a/3.zip", "b/x.zip"}) tree_.write(f, "PK");
  dos::HostServices dos = services();
  dos::FindRecord outer, inner;
  ASSERT_EQ(dos.find_first("c:\\a\\*.zip", 0x27, outer), 0);
  EXPECT_STREQ(outer.name, "1.ZIP");
  // An archiver replaces the file found, and another file appears: neither
  // shows twice or late.
  tree_.write("a/1.tmp", "PK");
  // The rename puts a different inode under a name already presented. The outer search must not go
  // back to it.
  ASSERT_EQ(rename(host("a/1.tmp").c_str(), host("a/1.zip").c_str()), 0);
  tree_.write("a/0.zip", "PK");
  ASSERT_EQ(dos.find_first("c:\\b\\*.*", 0x27, inner), 0);
  EXPECT_STREQ(inner.name, "X.ZIP");
  // The search of b ran in between, and outer still goes on in a. The position belongs to each
  // record, not to the layer as a whole. 0.ZIP, created after the listing, does not appear.
  ASSERT_EQ(dos.find_next(outer), 0);
  EXPECT_STREQ(outer.name, "2.ZIP");
  EXPECT_NE(dos.find_next(inner), 0);
  ASSERT_EQ(dos.find_next(outer), 0);
  EXPECT_STREQ(outer.name, "3.ZIP");
  EXPECT_NE(dos.find_next(outer), 0);
}

TEST_F(Host, AnEntryReplacedByALinkDuringASearchIsNotPresented) {
  for (const char* f : {"a/1.zip", "a/2.zip", "a/sub/x.zip", "out/o.zip"}) tree_.write(f, "PK");
  dos::HostServices dos = services();
  dos::FindRecord r;
  ASSERT_EQ(dos.find_first("c:\\a\\*.*", 0x37, r), 0);
  EXPECT_STREQ(r.name, ".");
  // After the listing, a file and a directory become links out of the tree.
  ASSERT_EQ(unlink(host("a/2.zip").c_str()), 0);
  ASSERT_EQ(symlink(host("out/o.zip").c_str(), host("a/2.zip").c_str()), 0);
  ASSERT_EQ(std::system(("rm -r " + host("a/sub")).c_str()), 0);
  ASSERT_EQ(symlink(host("out").c_str(), host("a/sub").c_str()), 0);
  std::vector<std::string> rest;
  while (dos.find_next(r) == 0) rest.push_back(r.name);
  // Both names were in the listing, but find_next checks what stands there when it reaches an
  // entry. Without that check the walk would leave the tree through a/sub.
  EXPECT_EQ(rest, (std::vector<std::string>{"..", "1.ZIP"}));
}

TEST_F(Host, WildcardInADirectoryPartStandsForItsFirstMatch) {
  tree_.write("dl/foo.zip", "PK");
  tree_.write("dl/sub/bar.zip", "PK");
  dos::HostServices dos = services();
  // The first match of *.* in dl is the "." entry, so the pattern is searched in dl itself and
  // finds FOO.ZIP, not the BAR.ZIP below sub.
  EXPECT_EQ(find_all(dos, "c:\\dl\\*.*\\*.zip", 0x27), (std::vector<std::string>{"FOO.ZIP"}));
  // Here s* does not match the dots, so the first match is SUB. In the same way d? leads to DL.
  EXPECT_EQ(find_all(dos, "c:\\d?\\s*\\*.zip", 0x27), (std::vector<std::string>{"BAR.ZIP"}));
  EXPECT_EQ(dos.host_path("c:\\dl\\*.*\\foo.zip"), host("dl/foo.zip"));
}

TEST_F(Host, ResolvingAPathCostsNoListingWhenTheHostSpellsItInOneCase) {
  tree_.write("lower/deeper/file.zip", "PK");
  tree_.write("UPPER/DEEPER/FILE.ZIP", "PK");
  tree_.write("Mixed Case/file.zip", "PK");
  dos::HostServices dos = services();
  unsigned attributes;
  EXPECT_TRUE(dos.get_attributes("c:\\lower\\deeper\\file.zip", attributes));
  EXPECT_TRUE(dos.get_attributes("c:\\upper\\deeper\\file.zip", attributes));
  EXPECT_EQ(dos.directory_listings(), 0u);
  // A short name such as mixedc~1 can only be matched against the real names in the root, which
  // costs one listing. The file.zip below it adds none.
  EXPECT_TRUE(dos.get_attributes("c:\\mixedc~1\\file.zip", attributes));
  EXPECT_EQ(dos.directory_listings(), 1u);
}

TEST_F(Host, ABigDirectoryIsListedOnceForAWalk) {
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) tree_.write("big/File Number " + std::to_string(i) + ".zip", "");
  // Listings of a directory changed moments ago are not kept; age it.
  timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // This must come after the files are written, since creating an entry sets the directory's
  // modification time again.
  utimensat(AT_FDCWD, host("big").c_str(), old, 0);
  dos::HostServices dos = services();
  dos::FindRecord r;
  int found = 0;
  for (int f = dos.find_first("c:\\big\\*.*", 0x27, r); f == 0; f = dos.find_next(r)) {
    unsigned attributes;
    // Each short name found is handed back to be resolved, as a caller's walk would do. If the
    // listing were not kept, these 2000 lookups would push the count far beyond 1.
    ASSERT_TRUE(dos.get_attributes((std::string("c:\\big\\") + r.name).c_str(), attributes)) << r.name;
    ++found;
  }
  EXPECT_EQ(found, kFiles);
  EXPECT_EQ(dos.directory_listings(), 1u);
}

// A glance answers only for the file that the search has just presented,
// by the path the walk gives it, and takes nothing from take_file: the
// file is still taken as it was found.
TEST_F(Host, AGlanceIsAtTheFileJustPresentedOnly) {
  tree_.write("d/a.zip", "PK and more");
  tree_.write("d/b.txt", "x");
  chmod(host("d/b.txt").c_str(), 0444);
  dos::HostServices dos = services();
  dos::FindRecord r;
  ASSERT_EQ(dos.find_first("c:\\d\\*.*", 0x27, r), 0);
  ASSERT_EQ(std::string(r.name), "A.ZIP");
  unsigned char head[4] = {};
  long got = 0;
  // Another spelling, or another file, is no glance.
  EXPECT_FALSE(dos.glance_at_presented("c:\\d\\b.txt", head, 2, got));
  EXPECT_FALSE(dos.glance_at_presented("c:\\d\\.\\a.zip", head, 2, got));
  // Asking twice shows that a glance uses nothing up: the second gives the same attributes and
  // starts at the first byte again.
  for (int twice = 0; twice < 2; ++twice) {
    const std::optional<unsigned> glanced = dos.glance_at_presented("c:\\d\\a.zip", head, 2, got);
    ASSERT_TRUE(glanced);
    EXPECT_EQ(*glanced, r.attrib);
    // The count is limited by the 2 bytes asked for, not by the file, which is longer.
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 2), "PK");
  }
  std::string why;
  const std::unique_ptr<dos::FileInHand> file = dos.take_file("c:\\d\\a.zip", why);
  ASSERT_TRUE(file) << why;
  EXPECT_EQ(file->attributes(), r.attrib);
  // After any other call, the search's answer no longer stands.
  ASSERT_EQ(dos.find_next(r), 0);
  ASSERT_EQ(std::string(r.name), "B.TXT");
  EXPECT_EQ(r.attrib & dos::ATTR_READONLY, dos::ATTR_READONLY);
  unsigned attributes = 0;
  // The question is about another file, yet it is enough to end the standing answer, so b.txt can
  // no longer be glanced at although it was the last one presented.
  ASSERT_TRUE(dos.get_attributes("c:\\d\\a.zip", attributes));
  EXPECT_FALSE(dos.glance_at_presented("c:\\d\\b.txt", head, 2, got));
}

TEST_F(Host, AttributesMapToModeAndExtendedAttribute) {
  tree_.write("plain.zip", "");
  tree_.write(".dotfile", "");
  tree_.write("stored.zip", "");
  tree_.write("ro.zip", "");
  mkdir_p("dir");
  setxattr(host("stored.zip").c_str(), "user.DOSATTRIB", "0x26", 4, 0);
  setxattr(host("stored.zip").c_str(), "user.other", "keep", 4, 0);
  chmod(host("ro.zip").c_str(), 0444);
  dos::HostServices dos = services();
  // Without a stored value a file reads as archive (0x20), a leading dot adds hidden (0x22) and a
  // missing owner-write bit adds read-only (0x21). A directory reads as 0x10 without archive.
  struct Case {
    const char* path;
    unsigned attributes;
  } cases[] = {
      {"c:\\plain.zip", 0x20}, {"c:\\dotfil~1", 0x22}, {"c:\\stored.zip", 0x26}, {"c:\\ro.zip", 0x21}, {"c:\\dir", 0x10},
  };
  for (const Case& c : cases) {
    unsigned a = 0;
    ASSERT_TRUE(dos.get_attributes(c.path, a)) << c.path;
    EXPECT_EQ(a, c.attributes) << c.path;
  }
  // Clear and restore: mode bits and extended attributes exactly as before.
  for (const char* name : {"plain.zip", ".dotfile", "stored.zip", "ro.zip"}) {
    struct stat before, after;
    stat(host(name).c_str(), &before);
    std::string value_before = xattr(name);
    std::string path = std::string("c:\\") + name;
    // The host name begins with a dot, so the file is addressed by its DOS short name.
    if (name[0] == '.') path = "c:\\dotfil~1";
    unsigned saved;
    ASSERT_TRUE(dos.get_attributes(path.c_str(), saved));
    ASSERT_TRUE(dos.set_attributes(path.c_str(), 0)) << name;
    unsigned cleared;
    dos.get_attributes(path.c_str(), cleared);
    EXPECT_EQ(cleared, 0u) << name;
    ASSERT_TRUE(dos.set_attributes(path.c_str(), saved)) << name;
    stat(host(name).c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode) << name;
    EXPECT_EQ(xattr(name), value_before) << name;
  }
  char other[8];
  // The result is the length of "keep": changing the DOS attribute leaves other extended
  // attributes in place.
  EXPECT_EQ(getxattr(host("stored.zip").c_str(), "user.other", other, sizeof other), 4);
  // Read-only is only the owner-write bit.
  chmod(host("plain.zip").c_str(), 0640);
  ASSERT_TRUE(dos.set_attributes("c:\\plain.zip", dos::ATTR_READONLY | dos::ATTR_ARCHIVE));
  struct stat st;
  stat(host("plain.zip").c_str(), &st);
  // From 0640 only the owner's write bit goes, which gives 0440. The mask 07777 drops the file
  // type from st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0440u);
  // Archive alone is what a file without a value reads as, so nothing is stored for it.
  EXPECT_EQ(xattr("plain.zip"), "<none>");
  // Hidden without archive differs from the default and has to be stored. Read-only is not in the
  // new set, so the owner-write bit returns and the mode is 0640 again.
  ASSERT_TRUE(dos.set_attributes("c:\\plain.zip", dos::ATTR_HIDDEN));
  EXPECT_EQ(xattr("plain.zip"), "0x2");
  stat(host("plain.zip").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Host, OpenReadAndWriteRefusesReadOnlyEvenForRoot) {
  tree_.write("ro.zip", "PK\3\4");
  tree_.write("rw.zip", "PK\3\4");
  chmod(host("ro.zip").c_str(), 0444);
  dos::HostServices dos = services();
  // The host lets root open a 0444 file for writing, so the refusal must come from the layer
  // looking at the mode.
  EXPECT_EQ(dos.open("c:\\ro.zip", "rb+"), dos::kNoHandle);
  dos::Handle h = dos.open("c:\\ro.zip", "rb");
  ASSERT_NE(h, dos::kNoHandle);
  char buf[8];
  // The buffer holds 8 bytes and the file 4: a read at the end of the file returns the short
  // count.
  EXPECT_EQ(dos.read(h, buf, sizeof buf), 4);
  dos.close(h);
  h = dos.open("c:\\rw.zip", "rb+");
  EXPECT_NE(h, dos::kNoHandle);
  dos.close(h);
  EXPECT_EQ(dos.open("c:\\nothere.zip", "rb"), dos::kNoHandle);
  mkdir_p("dir");
  EXPECT_EQ(dos.open("c:\\dir", "rb"), dos::kNoHandle);
}

TEST_F(Host, FileTimeRestoresTheExactTimeAndLeavesAccessAlone) {
  tree_.write("a.zip", "PK");
  // utimensat takes the access time first and the modification time second. The odd nanoseconds
  // would be lost if the stamp held only DOS words, which count in steps of two seconds.
  timespec times[2] = {{1500000000, 111}, {1234567890, 987654321}};
  utimensat(AT_FDCWD, host("a.zip").c_str(), times, 0);
  dos::HostServices dos = services();
  dos::Handle h = dos.open("c:\\a.zip", "rb");
  dos::FileStamp stamp;
  ASSERT_TRUE(dos.get_file_time(h, stamp));
  dos.close(h);
  timespec later[2] = {{1500000000, 111}, {1700000000, 5}};
  utimensat(AT_FDCWD, host("a.zip").c_str(), later, 0);
  h = dos.open("c:\\a.zip", "rb");
  // The handle is open for reading only, and setting the time must still work on it.
  ASSERT_TRUE(dos.set_file_time(h, stamp));
  dos.close(h);
  struct stat st;
  stat(host("a.zip").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 111);

  // A stamp of DOS words alone is local time, to two seconds.
  setenv("TZ", "UTC", 1);
  tzset();
  dos::FileStamp words;
  // The date word holds the years since 1980 from bit 9, the month from bit 5 and the day below.
  // The time word holds hours from bit 11, minutes from bit 5 and half seconds-counts below, so 40
  // seconds become 20. Together they say 2001-09-09 01:46:40, which in UTC is 1000000000.
  words.date = static_cast<std::uint16_t>(((2001 - 1980) << 9) | (9 << 5) | 9);
  words.time = static_cast<std::uint16_t>((1 << 11) | (46 << 5) | (40 / 2));
  h = dos.open("c:\\a.zip", "rb");
  ASSERT_TRUE(dos.set_file_time(h, words));
  dos.close(h);
  stat(host("a.zip").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

// As an ordinary user, the owner may not change the extended attribute of a
// file it may not write: the layer must lift the read-only bit around it.
TEST_F(Host, AttributeRoundTripAsAnOrdinaryUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The child gives up root and must still be able to create its file in the tree.
  chmod(tree_.path().c_str(), 0777);
  // The change of user cannot be undone, so it happens in a child and the test process stays root.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // A gtest failure recorded in the child would not reach the parent, so each step has its own
  // exit code. _exit runs no destructors or exit handlers in the copied process.
  if (child == 0) {
    // The group must change first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    tree_.write("user.zip", "PK");
    chmod(host("user.zip").c_str(), 0444);
    setxattr(host("user.zip").c_str(), "user.DOSATTRIB", "0x22", 4, 0);  // refused: read-only
    chmod(host("user.zip").c_str(), 0644);
    if (setxattr(host("user.zip").c_str(), "user.DOSATTRIB", "0x22", 4, 0) != 0) _exit(11);
    chmod(host("user.zip").c_str(), 0444);
    dos::HostServices dos = services();
    unsigned saved = 0;
    // 0x23 is the stored 0x22 plus read-only (0x01) taken from mode 0444.
    if (!dos.get_attributes("c:\\user.zip", saved) || saved != 0x23) _exit(12);
    if (dos.open("c:\\user.zip", "rb+") != dos::kNoHandle) _exit(13);
    if (!dos.set_attributes("c:\\user.zip", 0)) _exit(14);
    unsigned cleared = 1;
    if (!dos.get_attributes("c:\\user.zip", cleared) || cleared != 0) _exit(15);
    dos::Handle h = dos.open("c:\\user.zip", "rb+");
    if (h == dos::kNoHandle) _exit(16);
    dos.close(h);
    if (!dos.set_attributes("c:\\user.zip", saved)) _exit(17);
    struct stat st;
    stat(host("user.zip").c_str(), &st);
    if ((st.st_mode & 07777) != 0444 || xattr("user.zip") != "0x22") _exit(18);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit code has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

// The fixture's interpreter is a script that writes its arguments, one to a line, into args beside
// itself and exits with 7. The tests can thus see both that it ran and what it was given.
class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("interp", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nexit 7\n");
    chmod((tree_.path() + "/interp").c_str(), 0755);
  }
  // The environment belongs to the whole process, so a COMSPEC left set would reach later tests.
  void TearDown() override { unsetenv("COMSPEC"); }
  TempTree tree_;
};

TEST_F(RunCommand, StartsComspecWithSlashCAndTheText) {
  dos::HostServices dos({{'C', tree_.path()}}, tree_.path());
  dos::HostCommandRunner runner(dos);
  for (const char* comspec : {"host", "C:\\INTERP"}) {
    // "host" stands for the script's host path, which is known only at run time. The other value
    // names the same script by its DOS path, and both must start it.
    setenv("COMSPEC", std::strcmp(comspec, "host") == 0 ? (tree_.path() + "/interp").c_str() : comspec, 1);
    dos::CommandResult result = runner.run_command("pkzip -z c:\\a.zip <nul >nul");
    EXPECT_EQ(result.outcome, dos::CommandResult::kRan) << comspec;
    EXPECT_EQ(result.status, 7) << comspec;
    // Two lines mean two arguments: the text arrives in one piece, and its redirections are left
    // for the interpreter to act on.
    EXPECT_EQ(tree_.read("args"), "/c\npkzip -z c:\\a.zip <nul >nul\n");
  }
}

TEST_F(RunCommand, SaysWhyNothingRan) {
  dos::HostServices dos({{'C', tree_.path()}}, tree_.path());
  dos::HostCommandRunner runner(dos);
  // The file is executable but has neither a #! line nor a binary format, so it is found and the
  // start itself fails.
  tree_.write("text", "no program\n");
  chmod((tree_.path() + "/text").c_str(), 0755);
  tree_.write("killer", "#!/bin/sh\nkill -KILL $$\n");
  chmod((tree_.path() + "/killer").c_str(), 0755);
  using Result = dos::CommandResult;
  // A text of 123 characters still runs and one of 124 is refused. An interpreter ended by a
  // signal counts as having run, with 256 plus the signal as its status: 256 + 9 = 265 for
  // SIGKILL, out of reach of ordinary exit codes.
  struct Case {
    std::string comspec;
    std::string text;
    Result::Outcome outcome;
    int status;
    std::string reason;
  } cases[] = {
      {tree_.path() + "/interp", std::string(123, 'x'), Result::kRan, 7, ""},
      {tree_.path() + "/interp", std::string(124, 'x'), Result::kTooLong, 0, ""},
      {tree_.path() + "/killer", "arj c x -znul", Result::kRan, 256 + SIGKILL, ""},
      {"", "arj c x -znul", Result::kNoInterpreter, 0, "no command interpreter: COMSPEC is set but empty"},
      {tree_.path() + "/missing", "arj c x -znul", Result::kNoInterpreter, 0,
       "no command interpreter: COMSPEC names " + tree_.path() + "/missing, which cannot be found or run"},
      {"C:\\NOWHERE\\CMD.EXE", "arj c x -znul", Result::kNoInterpreter, 0,
       "no command interpreter: COMSPEC names C:\\NOWHERE\\CMD.EXE, which cannot be found or run"},
      {tree_.path() + "/text", "arj c x -znul", Result::kCannotStart, 0,
       "cannot start the command interpreter " + tree_.path() + "/text: Exec format error"},
  };
  for (const Case& c : cases) {
    setenv("COMSPEC", c.comspec.c_str(), 1);
    // The first case leaves args behind. Unless it is removed, later cases would look as if the
    // interpreter had run.
    unlink((tree_.path() + "/args").c_str());
    Result result = runner.run_command(c.text.c_str());
    EXPECT_EQ(result.outcome, c.outcome) << c.comspec;
    EXPECT_EQ(result.status, c.status) << c.comspec;
    EXPECT_EQ(result.reason, c.reason) << c.comspec;
    // The script alone writes args and alone gives 7, so the file must exist in just that case.
    // For the text that is too long this proves that nothing was started.
    EXPECT_EQ(access((tree_.path() + "/args").c_str(), F_OK) == 0, c.status == 7) << c.comspec;
  }
}

}  // namespace

namespace {

TEST(HostPathTypedAsItIs, ResolvesInsideTheDriveThatHoldsIt) {
  TempTree tree;
  const std::string bbs = tree.path() + "/bbs";
  tree.write("bbs/files/new/a.zip", "PK");
  tree.write("bbs/d/x/b.zip", "PK");
  tree.write("bbs/My Files/c.zip", "PK");
  tree.write("bbs/up/f.zip", "PK");
  tree.write("other/e.zip", "PK");
  // D: lies inside C:, so bbs/d/x could be read as C:\D\X or D:\X. The drive with the longer root
  // wins.
  dos::HostServices dos({{'C', bbs}, {'D', bbs + "/d"}}, bbs);
  struct Case {
    std::string typed;
    std::string full;  // empty: the DOS reading, from the current drive's root
  } cases[] = {
      {bbs + "/files/new", "C:\\FILES\\NEW"},
      {dos::upper_ascii(bbs + "/files/new"), "C:\\FILES\\NEW"},  // as the parser leaves a list entry
      {bbs + "/files/nothere/deeper", "C:\\FILES\\NOTHERE\\DEEPER"},
      {bbs + "/d/x", "D:\\X"},  // the longest match
      {bbs + "/My Files", "C:\\MYFILE~1"},
      {bbs, "C:\\"},
      {"/up", "C:\\UP"},  // a DOS path that exists keeps its reading
      {"/files/new", "C:\\FILES\\NEW"},
      {tree.path() + "/other", ""},  // outside every drive
  };
  for (const Case& c : cases) {
    char dest[80] = "untouched";
    ASSERT_TRUE(dos.full_path(dest, c.typed.c_str(), sizeof dest)) << c.typed;
    // The fallback treats the typed text as a path from the root of C:, in upper case and with
    // backslashes. Even a host path outside the drives thus resolves to a DOS name and does not
    // fail.
    std::string dos_reading = "C:" + dos::upper_ascii(c.typed);
    std::replace(dos_reading.begin(), dos_reading.end(), '/', '\\');
    EXPECT_EQ(std::string(dest), c.full.empty() ? dos_reading : c.full) << c.typed;
  }
  EXPECT_EQ(dos.host_path((bbs + "/files/new/a.zip").c_str()), bbs + "/files/new/a.zip");
  dos::FindRecord r;
  // The wildcard is added to a host path, so the directory part must be recognised while the last
  // part remains a pattern.
  ASSERT_EQ(dos.find_first((bbs + "/files/new/*.*").c_str(), dos::ATTR_ARCHIVE, r), 0);
  EXPECT_STREQ(r.name, "A.ZIP");

  // Runs the whole program to show that a host path typed in a list reaches the same file and is
  // reported by its DOS name.
  auto run = testing_support::run_program_binary("zelvo", {"/D", "/M", "(" + bbs + "/files/new)"},
                                                 testing_support::Stdout::kFile, tree.path(),
                                                 {"ZELVO_DRIVES=C=" + bbs, "COMSPEC=/bin/true"});  // runs nothing
  EXPECT_EQ(run.stdout_bytes, "Commenting file: c:\\files\\new\\a.zip (Archive type: ZIP)\r\n");
}

}  // namespace
