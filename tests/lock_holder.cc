/*
 * Forks a process that becomes another user, locks or leases each path and keeps them until the
 * destructor lets go. One pipe brings back a single Report, so the constructor returns only once
 * the outcome is known; the other carries no data, and its end of file ends the child.
 */
#include "lock_holder.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

// What the holder reports: the index of the path it failed on (-1: none,
// -2: could not become the user) and errno.
struct Report {
  int failed = -1;
  int error = 0;
};

// One file held as how, in the holder process: its descriptor, or -1.
int hold(const std::string& path, Hold how) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool held = how == Hold::kLock ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                       : fcntl(fd, F_SETLEASE, how == Hold::kReadLease ? F_RDLCK : F_WRLCK) == 0;
  return held ? fd : -1;
}

}  // namespace

LockHolder::LockHolder(const std::vector<std::string>& paths, Hold how, uid_t uid) {
  int report[2], control[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (pipe2(control, O_CLOEXEC) != 0) {
    problem_ = std::string("pipe: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return;
  }
  // Only system calls in the child.
  pid_ = fork();
  if (pid_ == 0) {
    close(report[0]);
    // The child's own copy of this end would keep its read below from ever seeing end of file.
    close(control[1]);
    Report said;
    // The groups go first: once setuid has given up root, setgroups would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
      said = {-2, errno};
    } else {
      signal(SIGIO, SIG_IGN);
      // The descriptors are not kept, but they stay open, and the locks with them, until the
      // process exits.
      for (std::size_t i = 0; i < paths.size() && said.failed == -1; ++i)
        if (hold(paths[i], how) < 0) said = {static_cast<int>(i), errno};
    }
    if (write(report[1], &said, sizeof said) != sizeof said) _exit(1);
    char byte;
    while (said.failed == -1 && read(control[0], &byte, 1) != 0) {
    }
    _exit(0);
  }
  // With this end closed, a child that dies before reporting gives a short read (-3, EIO), not a
  // hang.
  close(report[1]);
  close(control[0]);
  control_ = control[1];
  Report said{-3, 0};
  if (pid_ < 0) said.error = errno;
  else if (read(report[0], &said, sizeof said) != sizeof said) said = {-3, EIO};
  close(report[0]);
  if (said.failed == -2) problem_ = "cannot become user " + std::to_string(uid) + ": " + std::strerror(said.error);
  else if (said.failed == -3) problem_ = std::string("cannot start the lock holder: ") + std::strerror(said.error);
  else if (said.failed >= 0) problem_ = "cannot lock " + paths[said.failed] + ": " + std::strerror(said.error);
}

LockHolder::~LockHolder() {
  // Must come before waitpid, as the child exits only when this end is closed.
  if (control_ >= 0) close(control_);
  int status;
  if (pid_ > 0)
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace testing_support
