// Locks waited for until a deadline, on real files: another open file
// description of the same file stands for another process (flock locks
// belong to the open file, not to the process).
#include "dos/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct LockCase {
  const char* name;
  int held;                          // 0 (none), LOCK_SH or LOCK_EX, by the other holder
  dos::LockKind asked;
  std::chrono::milliseconds let_go;  // when the holder lets go (0: never)
  dos::LockResult expected;
};

class FileLock : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zelvo-lock-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }

  int open_file() const { return open(path_.c_str(), O_RDONLY | O_CLOEXEC); }

  std::string path_;
};

// A lock held for good is waited for a short deadline; one let go soon is
// waited for with the real one, far longer than it takes.
TEST_F(FileLock, TakenWhenFreeOrLetGoInTimeElseHeldAtTheDeadline) {
  constexpr auto kShortDeadline = 300ms;
  const LockCase cases[] = {
      {"free", 0, dos::LockKind::kExclusive, 0ms, dos::LockResult::kLocked},
      {"shared beside shared", LOCK_SH, dos::LockKind::kShared, 0ms, dos::LockResult::kLocked},
      {"exclusive against shared", LOCK_SH, dos::LockKind::kExclusive, 0ms, dos::LockResult::kHeld},
      {"shared against exclusive", LOCK_EX, dos::LockKind::kShared, 0ms, dos::LockResult::kHeld},
      {"exclusive against exclusive", LOCK_EX, dos::LockKind::kExclusive, 0ms, dos::LockResult::kHeld},
      {"let go before the deadline", LOCK_EX, dos::LockKind::kExclusive, 50ms, dos::LockResult::kLocked},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int holder = open_file();
    ASSERT_GE(holder, 0);
    if (c.held != 0) {
      ASSERT_EQ(flock(holder, c.held | LOCK_NB), 0);
    }
    std::thread letting_go([&] {
      if (c.let_go == 0ms) return;
      std::this_thread::sleep_for(c.let_go);
      flock(holder, LOCK_UN);
    });
    const int fd = open_file();
    ASSERT_GE(fd, 0);
    const auto start = dos::LockClock::now();
    const auto deadline = start + (c.let_go == 0ms ? std::chrono::nanoseconds(kShortDeadline) : dos::kLockDeadline);
    const dos::LockResult result = dos::lock_until(fd, c.asked, deadline);
    const int error = errno;
    const auto waited = dos::LockClock::now() - start;
    letting_go.join();
    EXPECT_EQ(result, c.expected);
    // Bounds on both sides, far from any speed goal: a lock_until that
    // ignored its deadline, or waited for a lock let go long ago, fails.
    constexpr auto kMargin = 2s;
    if (result == dos::LockResult::kHeld) {
      EXPECT_EQ(error, EWOULDBLOCK);
      EXPECT_GE(waited, kShortDeadline);
      EXPECT_LT(waited, kShortDeadline + kMargin);
      EXPECT_EQ(dos::lock_problem(result), "locked by another process");
    } else {
      EXPECT_LT(waited, c.let_go + kMargin);
      EXPECT_EQ(dos::lock_problem(result), "");
    }
    close(fd);
    close(holder);
  }
}

TEST_F(FileLock, APastDeadlineMeansOneTryAndABadDescriptorFails) {
  const int holder = open_file();
  const int fd = open_file();
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_EQ(dos::lock_until(fd, dos::LockKind::kExclusive, dos::LockClock::now() - 1s), dos::LockResult::kHeld);
  EXPECT_FALSE(dos::try_lock(fd));
  close(holder);
  EXPECT_TRUE(dos::try_lock(fd));
  close(fd);
  EXPECT_EQ(dos::lock_until(fd, dos::LockKind::kExclusive, dos::LockClock::now() + dos::kLockDeadline),
            dos::LockResult::kFailed);
  EXPECT_EQ(dos::lock_problem(dos::LockResult::kFailed), "cannot lock: Bad file descriptor");
}

}  // namespace
