// Another user's process that holds locks on files of a test's tree: what
// anyone who can read a file (or a directory) can do to it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

inline constexpr uid_t kNobody = 65534;

class LockHolder {
 public:
  // Starts a process as uid (its group the same number, no others) that
  // opens each host path for reading and holds an exclusive flock on it
  // until this object goes. Needs root.
  explicit LockHolder(const std::vector<std::string>& paths, uid_t uid = kNobody);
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
