// Closing while the run waits: a descriptor set aside stays open until the
// next wait closes it, and no more than kMostSetAside wait at once.
#include "dos/entry_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(CloseAtNextWait, ClosedByTheNextWaitAndNeverMoreThanTheMostKept) {
  dos::close_set_aside();
  std::vector<int> fds;
  for (std::size_t i = 0; i <= dos::kMostSetAside; ++i) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  for (std::size_t i = 0; i < dos::kMostSetAside; ++i) dos::close_at_next_wait(fds[i]);
  for (std::size_t i = 0; i < dos::kMostSetAside; ++i) EXPECT_TRUE(is_open(fds[i])) << i;
  // One more: the oldest goes at once, the rest wait.
  dos::close_at_next_wait(fds.back());
  EXPECT_FALSE(is_open(fds.front()));
  for (std::size_t i = 1; i < fds.size(); ++i) EXPECT_TRUE(is_open(fds[i])) << i;
  dos::close_set_aside();
  for (std::size_t i = 1; i < fds.size(); ++i) EXPECT_FALSE(is_open(fds[i])) << i;
}

}  // namespace
