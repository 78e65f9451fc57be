/*
 * Checks on real temporary trees that a name opened beneath a directory does not lead out of it,
 * and that a directory let go comes back only as itself. The first tests call open_beneath and
 * HeldDirectory directly; later ones go through HostServices, where a search first reaches the
 * entries that are then swapped or followed. The descriptor budget is one value for the whole
 * process, so tests that lower it raise it again at their end.
 */
#include "dos/held_directory.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "program_runner.h"

namespace {

using testing_support::TempTree;

// The access time is left out, since reading the bytes for the comparison may itself move it.
struct Outside {
  std::string bytes;
  mode_t mode;
  std::string xattr;
  timespec modified;
  bool operator==(const Outside& o) const {
    return bytes == o.bytes && mode == o.mode && xattr == o.xattr && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

// lstat and lgetxattr describe the entry itself, so a link put in its place would show. No
// attribute, or one longer than value, reads as an empty string.
Outside look(const TempTree& tree, const std::string& relative) {
  const std::string path = tree.path() + "/" + relative;
  struct stat st {};
  lstat(path.c_str(), &st);
  char value[64];
  ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  return Outside{tree.read(relative), st.st_mode, n < 0 ? "" : std::string(value, static_cast<std::size_t>(n)),
                 st.st_mtim};
}

void sh(const TempTree& tree, const std::string& command) {
  ASSERT_EQ(std::system(("cd " + tree.path() + " && " + command).c_str()), 0) << command;
}

// The names "..", "." and "sub/f" fail one_part before any system call. flink, opened without
// O_PATH, meets O_NOFOLLOW in openat; link, asked for with O_PATH, goes to openat2, or where that
// is absent is refused by O_DIRECTORY.
TEST(HeldDirectory, OpensOnePartBeneathAndNeverThroughALink) {
  TempTree tree;
  tree.write("d/sub/f", "x");
  tree.write("outside/o", "x");
  sh(tree, "ln -s ../outside d/link && ln -s sub/f d/flink");
  const int d = ::open((tree.path() + "/d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(d, 0);
  struct Case {
    const char* name;
    int flags;
    bool opens;
  } cases[] = {
      {"sub", O_PATH | O_DIRECTORY, true},  {"link", O_PATH | O_DIRECTORY, false}, {"flink", O_RDONLY, false},
      {"..", O_PATH | O_DIRECTORY, false},  {".", O_PATH | O_DIRECTORY, false},    {"sub/f", O_RDONLY, false},
      {"missing", O_RDONLY, false},
  };
  for (const Case& c : cases) {
    int fd = dos::open_beneath(d, c.name, c.flags);
    EXPECT_EQ(fd >= 0, c.opens) << c.name;
    if (fd >= 0) close(fd);
  }
  close(d);
}

TEST(HeldDirectory, OneLetGoIsTakenBackOnlyWhenItIsTheSameDirectory) {
  TempTree tree;
  tree.write("a/b/c/f", "x");
  tree.write("outside/f", "x");
  // The least that set_budget accepts; a smaller number is raised to 8.
  dos::HeldDirectory::set_budget(8);
  auto a = dos::HeldDirectory::open_typed(tree.path() + "/a");
  ASSERT_NE(a, nullptr);
  auto b = dos::HeldDirectory::open_below(a, "b");
  ASSERT_NE(b, nullptr);
  // More directories than the budget: the oldest are let go and come back.
  std::vector<std::shared_ptr<dos::HeldDirectory>> many;
  // Each object has its own descriptor although the path is the same. With a and b open, the
  // seventh of these makes nine and lets a go, and the eighth lets b go.
  for (int i = 0; i < 20; ++i) many.push_back(dos::HeldDirectory::open_typed(tree.path() + "/outside"));
  EXPECT_TRUE(many.front()->use());
  // reopen first takes a Use of the parent, which opens a again, then opens b beneath it and
  // compares its identity with the one first seen.
  EXPECT_TRUE(b->use());
  // b is let go again, then swapped for a link out of the tree: gone.
  for (auto& m : many) m->use();
  sh(tree, "mv a/b a/b.real && ln -s ../outside a/b");
  // O_NOFOLLOW refuses the link at the open, before any identity is compared.
  EXPECT_FALSE(b->use());
  dos::HeldDirectory::set_budget(4096);
}

TEST(HeldDirectory, AUseKeepsItsDescriptorOpenWhateverElseIsOpened) {
  TempTree tree;
  tree.write("a/f", "x");
  tree.write("outside/f", "x");
  dos::HeldDirectory::set_budget(8);
  struct stat a_st;
  ASSERT_EQ(stat((tree.path() + "/a").c_str(), &a_st), 0);
  std::shared_ptr<dos::HeldDirectory> a = dos::HeldDirectory::open_typed(tree.path() + "/a");
  ASSERT_NE(a, nullptr);
  // The Use keeps the object alive through its shared pointer, and its count in uses_ makes the
  // budget loop in reopen pass the descriptor over.
  const dos::HeldDirectory::Use use = a->use();
  ASSERT_TRUE(use);
  // Its holder is dropped and far more directories than the budget are
  // opened and used: the descriptor in use still is a's.
  a.reset();
  std::vector<std::shared_ptr<dos::HeldDirectory>> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(dos::HeldDirectory::open_typed(tree.path() + "/outside"));
    ASSERT_TRUE(many.back()->use());
  }
  struct stat st;
  ASSERT_EQ(fstat(use.fd(), &st), 0);
  // A descriptor closed too soon could have its number taken by one of outside's, and fstat would
  // still succeed; inode and device tell them apart.
  EXPECT_EQ(st.st_ino, a_st.st_ino);
  EXPECT_EQ(st.st_dev, a_st.st_dev);
  dos::HeldDirectory::set_budget(4096);
}

// Each case swaps part of a tree for a link out of it after a search has
// reached it; the layer must touch nothing outside.
TEST(HeldDirectory, EntriesThatBecomeLinksDuringAWalkLeadNowhere) {
  struct Case {
    const char* what;
    const char* swap;
  } cases[] = {
      {"the file presented", "mv up/x.zip up/x.real && ln -s ../outside/o.zip up/x.zip"},
      {"a directory about to be entered", "mv up/sub up/sub.real && ln -s ../outside up/sub"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.write("up/x.zip", "PK inside");
    tree.write("up/sub/y.zip", "PK inside");
    tree.write("outside/o.zip", "PK outside");
    tree.write("outside/y.zip", "PK outside");
    sh(tree, "chmod 444 outside/o.zip outside/y.zip && setfattr -n user.DOSATTRIB -v 0x21 outside/o.zip");
    const Outside before_o = look(tree, "outside/o.zip"), before_y = look(tree, "outside/y.zip");
    dos::HostServices dos({{'C', tree.path()}}, tree.path());
    dos::FindRecord level, file;
    ASSERT_EQ(dos.find_first("c:\\up\\*.*", dos::ATTR_DIRECTORY, level), 0) << c.what;
    while (std::string(level.name) != "SUB") ASSERT_EQ(dos.find_next(level), 0) << c.what;
    ASSERT_EQ(dos.find_first("c:\\up\\*.*", dos::ATTR_ARCHIVE | dos::ATTR_READONLY, file), 0) << c.what;
    ASSERT_STREQ(file.name, "X.ZIP") << c.what;
    sh(tree, c.swap);
    // What the walk would do next with each.
    dos.set_attributes("c:\\up\\x.zip", 0);
    dos::Handle h = dos.open("c:\\up\\x.zip", "rb+");
    if (h != dos::kNoHandle) dos.close(h);
    // Only the first case replaces x.zip; in the second it is still a regular file and must open.
    EXPECT_EQ(h != dos::kNoHandle, std::string(c.what) != "the file presented") << c.what;
    dos::FindRecord inner;
    // The search may find nothing, so its result is not asserted. In the first case sub is still
    // real and y.zip inside the tree may change.
    if (dos.find_first("c:\\up\\sub\\*.*", dos::ATTR_ARCHIVE | dos::ATTR_READONLY, inner) == 0) {
      do {
        dos.set_attributes(("c:\\up\\sub\\" + std::string(inner.name)).c_str(), 0);
      } while (dos.find_next(inner) == 0);
    }
    EXPECT_EQ(look(tree, "outside/o.zip"), before_o) << c.what;
    EXPECT_EQ(look(tree, "outside/y.zip"), before_y) << c.what;
  }
}

TEST(HeldDirectory, APathAsTypedFollowsItsLinks) {
  TempTree tree;
  tree.write("real/a.zip", "PK");
  sh(tree, "ln -s real listed");
  dos::HostServices dos({{'C', tree.path()}}, tree.path());
  dos::FindRecord r;
  ASSERT_EQ(dos.find_first("c:\\listed", dos::ATTR_DIRECTORY, r), 0);
  ASSERT_EQ(dos.find_first("c:\\listed\\*.*", dos::ATTR_ARCHIVE, r), 0);
  EXPECT_STREQ(r.name, "A.ZIP");
  std::optional<dos::HostServices::PresentedFile> presented = dos.presented_file();
  struct stat st;
  ASSERT_EQ(stat((tree.path() + "/real/a.zip").c_str(), &st), 0);
  ASSERT_TRUE(presented.has_value());
  EXPECT_EQ(presented->identity, (dos::FileIdentity{st.st_dev, st.st_ino}));
  // The file lies just below the directory reached as typed.
  EXPECT_EQ(presented->parts_beneath, 1u);
  tree.write("real/sub/b.zip", "PK");
  ASSERT_EQ(dos.find_first("c:\\listed\\*.*", dos::ATTR_DIRECTORY, r), 0);
  while (std::string(r.name) != "SUB") ASSERT_EQ(dos.find_next(r), 0);
  dos::FindRecord deeper;
  ASSERT_EQ(dos.find_first("c:\\listed\\sub\\*.*", dos::ATTR_ARCHIVE, deeper), 0);
  // The parts are sub and b.zip; listed, reached as typed, does not count.
  EXPECT_EQ(dos.presented_file()->parts_beneath, 2u);
}

TEST(FileIdentity, TextForm) {
  EXPECT_EQ(dos::format_identity({2049, 131}), "2049:131");
  EXPECT_EQ(dos::parse_identity("2049:131"), (dos::FileIdentity{2049, 131}));
  // strtoull alone would take the sign in "-1:2" and stop quietly at the blank in "1:1 ", so the
  // parser has to be stricter.
  for (const char* bad : {"", ":", "1:", ":1", "1:2:3", "a:1", "1:1 ", "-1:2", "1;2"})
    EXPECT_FALSE(dos::parse_identity(bad).has_value()) << bad;
}

}  // namespace
