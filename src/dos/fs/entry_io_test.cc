// Closing beside the run: a descriptor handed over is closed by the
// closing thread, and a child forked from the process, which shares the
// pipe to that thread but not the thread, closes its own at once.
#include "dos/entry_io.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// True once the pipe's only write end is closed: its read end then ends.
bool write_end_closed(int read_end, int wait_ms) {
  pollfd p{read_end, POLLIN, 0};
  if (poll(&p, 1, wait_ms) != 1) return false;
  char byte;
  return read(read_end, &byte, 1) == 0;
}

TEST(CloseInBackground, ClosesInTheProcessAndAtOnceInAForkedChild) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  dos::close_in_background(ends[1]);
  EXPECT_TRUE(write_end_closed(ends[0], 5000));
  close(ends[0]);

  // The thread runs now; a child forked afterwards must not leave its
  // descriptor to a thread that it does not have.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    dos::close_in_background(ends[1]);
    // Closed before the call returns: the number is free again.
    _exit(fcntl(ends[1], F_GETFD) == -1 && errno == EBADF ? 0 : 1);
  }
  close(ends[1]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(write_end_closed(ends[0], 5000));
  close(ends[0]);
}

}  // namespace
