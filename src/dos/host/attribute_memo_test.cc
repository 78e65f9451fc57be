#include "dos/attribute_memo.h"

#include <memory>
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

struct stat make_stat(ino_t inode, timespec changed) {
  struct stat st {};
  st.st_dev = 7;
  st.st_ino = inode;
  st.st_ctim = changed;
  return st;
}

timespec seconds_ago(long seconds, long nanoseconds = 500) {
  timespec t = dos::time_now();
  t.tv_sec -= seconds;
  t.tv_nsec = nanoseconds;
  return t;
}

// A change time with a fraction of a second, milliseconds before now, as a
// file system with fine time stamps gives it.
timespec milliseconds_ago(long milliseconds) {
  const std::int64_t at = dos::nanoseconds(dos::time_now()) - std::int64_t{milliseconds} * 1'000'000;
  timespec t{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
  if (t.tv_nsec == 0) t.tv_nsec = 1;
  return t;
}

// Each case reads one inode, then asks again about what may be the same
// inode: whether the memo answers, or reads again.
TEST(AttributeMemo, AnswersOnlyWhileTheInodeIsUnchanged) {
  const timespec old_change = seconds_ago(10);
  // Fine change times: the memo waits a tenth of a second after them, not
  // the two seconds that whole-second times need.
  const timespec just_now = milliseconds_ago(5);
  const timespec a_moment_ago = milliseconds_ago(400);
  struct Case {
    const char* what;
    struct stat first;
    struct stat second;
    bool read_again;
  } cases[] = {
      {"the same inode, the same change time", make_stat(1, old_change), make_stat(1, old_change), false},
      {"the change time moved", make_stat(1, old_change), make_stat(1, seconds_ago(5)), true},
      {"the change time moved by a nanosecond", make_stat(1, old_change),
       make_stat(1, {old_change.tv_sec, old_change.tv_nsec + 1}), true},
      {"another inode", make_stat(1, old_change), make_stat(2, old_change), true},
      {"read within a tenth of a second of a change", make_stat(1, just_now), make_stat(1, just_now), true},
      {"read past a tenth of a second after a change", make_stat(1, a_moment_ago), make_stat(1, a_moment_ago),
       false},
      {"read within two seconds of a whole-second change", make_stat(1, seconds_ago(1, 0)),
       make_stat(1, seconds_ago(1, 0)), true},
      {"read long after a whole-second change", make_stat(1, seconds_ago(3, 0)), make_stat(1, seconds_ago(3, 0)),
       false},
  };
  for (const Case& c : cases) {
    dos::AttributeMemo memo;
    int reads = 0;
    auto read = [&] {
      ++reads;
      return std::optional<unsigned>(dos::ATTR_HIDDEN);
    };
    EXPECT_EQ(memo.stored_bits(c.first, read), std::optional<unsigned>(dos::ATTR_HIDDEN)) << c.what;
    memo.stored_bits(c.second, read);
    EXPECT_EQ(reads, c.read_again ? 2 : 1) << c.what;
  }
}

TEST(AttributeMemo, ForgetsWhatThisProcessChanges) {
  dos::AttributeMemo memo;
  const struct stat st = make_stat(1, seconds_ago(10));
  memo.stored_bits(st, [] { return std::optional<unsigned>(); });
  memo.forget(st);
  EXPECT_EQ(memo.stored_bits(st, [] { return std::optional<unsigned>(dos::ATTR_SYSTEM); }),
            std::optional<unsigned>(dos::ATTR_SYSTEM));
}

// Many inodes, some forgotten or changed among the rest: each of the others
// still answers with its own value, and what was dropped is read again.
TEST(AttributeMemo, ManyInodesKeepTheirOwnValuesAsOthersAreDropped) {
  dos::AttributeMemo memo;
  memo.make_room_for(3000);
  const timespec old_change = seconds_ago(10);
  const timespec later_change = seconds_ago(5);
  // Inodes close together and far apart, on two devices.
  auto stat_of = [&](int i, const timespec& changed) {
    struct stat st = make_stat(i % 2 == 0 ? static_cast<ino_t>(i) : static_cast<ino_t>(i) << 32, changed);
    st.st_dev = i % 3 == 0 ? 7 : 8;
    return st;
  };
  constexpr int kInodes = 5000;
  for (int i = 0; i < kInodes; ++i)
    memo.stored_bits(stat_of(i, old_change), [&] { return std::optional<unsigned>(i % 4); });
  for (int i = 0; i < kInodes; i += 3) memo.forget(stat_of(i, old_change));
  for (int i = 1; i < kInodes; i += 7) memo.stored_bits(stat_of(i, later_change), [] { return std::nullopt; });
  for (int i = 0; i < kInodes; ++i) {
    const bool dropped = i % 3 == 0 || i % 7 == 1;
    bool read = false;
    const std::optional<unsigned> got = memo.stored_bits(stat_of(i, i % 7 == 1 ? later_change : old_change), [&] {
      read = true;
      return std::optional<unsigned>(99);
    });
    if (i % 7 == 1) {
      EXPECT_FALSE(read) << i;  // its new value was remembered
      EXPECT_EQ(got, std::nullopt) << i;
    } else {
      EXPECT_EQ(read, dropped) << i;
      EXPECT_EQ(got, dropped ? std::optional<unsigned>(99) : std::optional<unsigned>(i % 4)) << i;
    }
  }
}

// The facts kept beside a listing answer a later search of the same
// listing by entry, under the memo's rules, and only that listing's.
TEST(AttributeMemo, ListedFactsAnswerALaterSearchOfTheSameListing) {
  const timespec old_change = seconds_ago(10);
  const timespec now = dos::time_now();
  struct Case {
    const char* what;
    struct stat first;
    struct stat second;
    bool forget_another;  // this process changed some other inode in between
    bool read_again;
  } cases[] = {
      {"unchanged", make_stat(1, old_change), make_stat(1, old_change), false, false},
      {"the change time moved", make_stat(1, old_change), make_stat(1, seconds_ago(5)), false, true},
      {"another inode in the entry's place", make_stat(1, old_change), make_stat(2, old_change), false, true},
      {"read within a tenth of a second of a change", make_stat(1, milliseconds_ago(5)),
       make_stat(1, milliseconds_ago(5)), false, true},
      {"this process changed a file meanwhile", make_stat(1, old_change), make_stat(1, old_change), true, true},
  };
  for (const Case& c : cases) {
    dos::AttributeMemo memo;
    const auto listing = std::make_shared<int>(0);
    int reads = 0;
    auto read = [&] {
      ++reads;
      return std::optional<unsigned>(dos::ATTR_HIDDEN);
    };
    EXPECT_EQ(memo.listed_facts(listing, 3)->stored_bits(2, c.first, now, read),
              std::optional<unsigned>(dos::ATTR_HIDDEN))
        << c.what;
    if (c.forget_another) memo.forget(make_stat(9, old_change));
    EXPECT_EQ(memo.listed_facts(listing, 3)->stored_bits(2, c.second, now, read),
              std::optional<unsigned>(dos::ATTR_HIDDEN))
        << c.what;
    EXPECT_EQ(reads, c.read_again ? 2 : 1) << c.what;
  }
  // Each listing has its own facts; the last four given facts keep them.
  dos::AttributeMemo memo;
  std::vector<std::shared_ptr<int>> listings;
  for (int i = 0; i < 6; ++i) listings.push_back(std::make_shared<int>(i));
  const struct stat st = make_stat(1, old_change);
  int reads = 0;
  auto read = [&] {
    ++reads;
    return std::optional<unsigned>();
  };
  memo.listed_facts(listings[0], 1)->stored_bits(0, st, now, read);
  memo.listed_facts(listings[1], 1)->stored_bits(0, st, now, read);
  EXPECT_EQ(reads, 2);
  memo.listed_facts(listings[0], 1)->stored_bits(0, st, now, read);
  EXPECT_EQ(reads, 2);
  for (int i = 2; i < 6; ++i) memo.listed_facts(listings[i], 1)->stored_bits(0, st, now, read);
  memo.listed_facts(listings[0], 1)->stored_bits(0, st, now, read);
  EXPECT_EQ(reads, 7);
}

class AttributeMemoOnDisk : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return tree_.path() + "/" + relative; }
  unsigned attributes(dos::HostServices& dos, const char* path) {
    unsigned bits = 0;
    EXPECT_TRUE(dos.get_attributes(path, bits)) << path;
    return bits;
  }
  std::vector<std::string> found(dos::HostServices& dos, const char* pattern, unsigned mask) {
    std::vector<std::string> names;
    dos::FindRecord r;
    for (int f = dos.find_first(pattern, mask, r); f == 0; f = dos.find_next(r)) names.push_back(r.name);
    return names;
  }
  // Lets the tree's change times pass their granularity, so that the memo
  // keeps what it reads, as in a walk of files made long ago.
  static void let_changes_settle() { usleep(150'000); }
  TempTree tree_;
};

// The ways an inode's facts could leak between the names it is seen by:
// "." inside a dot directory, and a hard link with and without a dot.
TEST_F(AttributeMemoOnDisk, NamesNeverShareWhatTheyDeriveFromTheName) {
  tree_.write(".cache/foo/a.zip", "PK");
  tree_.write("dl/plain.zip", "PK");
  ASSERT_EQ(link(at("dl/plain.zip").c_str(), at("dl/.secret").c_str()), 0);
  let_changes_settle();
  dos::HostServices dos({{'C', tree_.path()}}, tree_.path());
  // A search inside the dot directory presents it as ".", not hidden by name.
  EXPECT_EQ(found(dos, "c:\\cache~1\\*.*", dos::ATTR_DIRECTORY), (std::vector<std::string>{".", "..", "FOO"}));
  EXPECT_EQ(found(dos, "c:\\*.*", dos::ATTR_DIRECTORY), (std::vector<std::string>{"DL"}));
  EXPECT_NE(attributes(dos, "c:\\cache~1") & dos::ATTR_HIDDEN, 0u);
  EXPECT_EQ(found(dos, "c:\\dl\\*.*", dos::ATTR_ARCHIVE), (std::vector<std::string>{"PLAIN.ZIP"}));
  EXPECT_NE(attributes(dos, "c:\\dl\\secret~1") & dos::ATTR_HIDDEN, 0u);
  EXPECT_EQ(attributes(dos, "c:\\dl\\plain.zip") & dos::ATTR_HIDDEN, 0u);
}

TEST_F(AttributeMemoOnDisk, ADotDirectoryIsWalkedOnlyWhereItIsListed) {
  tree_.write(".cache/foo/a.zip", "PK\x05\x06" + std::string(18, '\0'));
  tree_.write("dl/b.txt", "not an archive");
  let_changes_settle();
  testing_support::ProgramRun run = testing_support::run_program_binary(
      "zelvo", {"/D", "/S", "/M", "(C:\\CACHE~1\\FOO", "C:\\)"}, testing_support::Stdout::kFile, tree_.path(),
      {"ZELVO_DRIVES=C=" + tree_.path(), "COMSPEC=/bin/true"});  // an interpreter that runs nothing
  const std::string line = "Commenting file: c:\\cache~1\\foo\\a.zip";
  std::size_t first = run.stdout_bytes.find(line);
  ASSERT_NE(first, std::string::npos) << run.stdout_bytes << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes.find(line, first + 1), std::string::npos) << run.stdout_bytes;
}

}  // namespace
