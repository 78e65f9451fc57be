/*
 * Wraps flock, either waiting for the lock or failing at once.
 */
#include "common/file_lock.h"

#include <cerrno>
#include <sys/file.h>

namespace tools {

bool lock_exclusive(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return true;
    // A wait cut short by a signal starts over.
    if (errno != EINTR) return false;
  }
}

bool try_lock_exclusive(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace tools
