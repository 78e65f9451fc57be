// Another user's process that holds locks on files of a test's tree: what
// anyone who can read a file (or a directory) can do to it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

inline constexpr uid_t kNobody = 65534;

// What the holder holds on each file: an exclusive flock (anyone who can
// read the file), or a read or write lease (its owner), with SIGIO ignored,
// so that a lease is given up only when the kernel takes it back.
enum class Hold { kLock, kReadLease, kWriteLease };

class LockHolder {
 public:
  // Starts a process as uid (its group the same number, no others) that
  // opens each host path for reading and holds how on it until this
  // object goes. Needs root.
  explicit LockHolder(const std::vector<std::string>& paths, Hold how = Hold::kLock, uid_t uid = kNobody);
  // Lets go of the locks and waits for the process.
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Empty once every lock is held; else what went wrong.
  const std::string& problem() const { return problem_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;  // closed to let go
  std::string problem_;
};

}  // namespace testing_support
