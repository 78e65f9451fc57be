#include "dos/name_cache.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dos/change_time.h"
#include "dos/host.h"
#include "program_runner.h"
#include "scratch_mount.h"

namespace {

using testing_support::ScratchKind;
using testing_support::ScratchMount;
using testing_support::TempTree;

bool holds(const dos::NameTable& table, const char* host) { return table.find_host(host) != nullptr; }

// The table of the directory at a host path, as a fresh resolution of the
// path holds it.
std::shared_ptr<const dos::NameTable> table_at(dos::NameCache& cache, const std::string& dir) {
  std::shared_ptr<dos::HeldDirectory> held = dos::HeldDirectory::open_typed(dir);
  return held ? cache.table(*held) : nullptr;
}

void touch(const std::string& path) { close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); }

// Lets a directory's change time pass its granularity, as for a directory
// that was last changed long ago.
void let_changes_settle() { usleep(150'000); }

// Each case lists a directory that has settled, changes it as a user or a
// program might, and asks again: the answer must show the change.
TEST(NameCache, AChangedDirectoryIsListedAgain) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> change;
    const char* then_present;  // a host name the second answer must hold
    const char* then_absent;   // and one it must not
  } cases[] = {
      {"a file added", [](const std::string& d) { touch(d + "/new.zip"); }, "new.zip", nullptr},
      {"a file added and the modification time set back as tar does",
       [](const std::string& d) {
         struct stat before;
         stat(d.c_str(), &before);
         touch(d + "/new.zip");
         timespec times[2] = {before.st_atim, before.st_mtim};
         utimensat(AT_FDCWD, d.c_str(), times, 0);
       },
       "new.zip", nullptr},
      {"a file removed", [](const std::string& d) { unlink((d + "/old.zip").c_str()); }, nullptr, "old.zip"},
      {"a file renamed", [](const std::string& d) { rename((d + "/old.zip").c_str(), (d + "/Renamed.zip").c_str()); },
       "Renamed.zip", "old.zip"},
      {"the directory replaced by another at its path",
       [](const std::string& d) {
         rename(d.c_str(), (d + ".gone").c_str());
         mkdir(d.c_str(), 0755);
         touch(d + "/other.zip");
       },
       "other.zip", "old.zip"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    const std::string dir = tree.path() + "/dl";
    tree.write("dl/old.zip", "PK");
    let_changes_settle();
    dos::NameCache cache;
    ASSERT_NE(table_at(cache, dir), nullptr) << c.what;
    c.change(dir);
    auto table = table_at(cache, dir);
    ASSERT_NE(table, nullptr) << c.what;
    if (c.then_present) {
      EXPECT_TRUE(holds(*table, c.then_present)) << c.what;
    }
    if (c.then_absent) {
      EXPECT_FALSE(holds(*table, c.then_absent)) << c.what;
    }
    EXPECT_EQ(cache.listings(), 2u) << c.what;
  }
}

TEST(NameCache, AnUnchangedSettledDirectoryIsListedOnce) {
  TempTree tree;
  tree.write("dl/old.zip", "PK");
  let_changes_settle();
  dos::NameCache cache;
  for (int i = 0; i < 3; ++i) ASSERT_NE(table_at(cache, tree.path() + "/dl"), nullptr);
  EXPECT_EQ(cache.listings(), 1u);
  // Just after a change, a listing is used once and not kept.
  touch(tree.path() + "/dl/new.zip");
  for (int i = 0; i < 3; ++i) ASSERT_NE(table_at(cache, tree.path() + "/dl"), nullptr);
  EXPECT_EQ(cache.listings(), 4u);
}

// Where time stamps are whole seconds, a file made in the same second as a
// listing leaves the directory's change time as the listing saw it.
TEST(NameCache, AFileMadeInTheSameSecondAsAListingIsFound) {
  ScratchMount fs(ScratchKind::kWholeSecondExt4);
  if (!fs.mounted()) GTEST_SKIP() << fs.reason();
  // Start a little into a second, so that the old rule (a tenth of a
  // second) would have kept the listing.
  timespec now = dos::time_now();
  if (now.tv_nsec > 250'000'000) usleep(static_cast<useconds_t>((1'250'000'000 - now.tv_nsec) / 1000));
  const std::string dir = fs.path() + "/dl";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  ASSERT_EQ(st.st_ctim.tv_nsec, 0) << "the scratch file system keeps fractions of a second";
  dos::NameCache cache;
  ASSERT_NE(table_at(cache, dir), nullptr);
  touch(dir + "/new.zip");
  auto table = table_at(cache, dir);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(holds(*table, "new.zip"));
}

TEST(NameCache, ADirectoryThatCannotBeListedHasNoTable) {
  TempTree tree;
  dos::NameCache cache;
  EXPECT_EQ(table_at(cache, tree.path() + "/missing"), nullptr);
  tree.write("file", "x");
  EXPECT_EQ(table_at(cache, tree.path() + "/file"), nullptr);
}

}  // namespace

namespace {

// A walk's two passes over a directory with more subdirectories than the
// cache has room for: the subdirectory pass lists it, each subdirectory is
// searched in between, and the file pass still takes the first listing;
// one changed meanwhile is listed again.
TEST(NameCacheInAWalk, BothPassesShareOneListingWhateverLiesBetween) {
  for (const bool changed : {false, true}) {
    TempTree tree;
    for (int i = 0; i < 40; ++i) tree.write("big/s" + std::to_string(i) + "/f.txt", "x");
    tree.write("big/f.txt", "x");
    let_changes_settle();
    dos::HostServices dos({{'C', tree.path()}}, tree.path());
    dos::FindRecord level;
    ASSERT_EQ(dos.find_first("c:\\big\\*.*", dos::ATTR_DIRECTORY, level), 0);
    do {
      if (level.name[0] == '.' || !(level.attrib & dos::ATTR_DIRECTORY)) continue;
      dos::FindRecord inner;
      const std::string sub = std::string("c:\\big\\") + level.name + "\\*.*";
      for (int f = dos.find_first(sub.c_str(), dos::ATTR_DIRECTORY, inner); f == 0; f = dos.find_next(inner)) {
      }
      for (int f = dos.find_first(sub.c_str(), dos::ATTR_ARCHIVE, inner); f == 0; f = dos.find_next(inner)) {
      }
    } while (dos.find_next(level) == 0);
    if (changed) {
      tree.write("big/new.txt", "x");
      let_changes_settle();
    }
    const std::uint64_t before = dos.directory_listings();
    std::vector<std::string> files;
    for (int f = dos.find_first("c:\\big\\*.*", dos::ATTR_ARCHIVE, level); f == 0; f = dos.find_next(level))
      files.push_back(level.name);
    EXPECT_EQ(dos.directory_listings() - before, changed ? 1u : 0u) << changed;
    EXPECT_EQ(files.size(), changed ? 2u : 1u) << changed;
  }
}

}  // namespace
