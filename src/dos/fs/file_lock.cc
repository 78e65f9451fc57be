#include "dos/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <time.h>

namespace dos {

namespace {

// The first pause is short, so that a run of our own that waits for
// another finds the lock soon after it is let go; later ones grow, so that
// a lock held for the whole deadline costs a few dozen tries.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};

int operation(LockKind kind) { return kind == LockKind::kShared ? LOCK_SH : LOCK_EX; }

// Sleeps for pause; a signal that has a handler cuts it short.
void sleep_for(std::chrono::nanoseconds pause) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  struct timespec wait = {static_cast<time_t>(seconds.count()), static_cast<long>((pause - seconds).count())};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
}

}  // namespace

bool try_lock(int fd, LockKind kind) {
  for (;;) {
    if (flock(fd, operation(kind) | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

LockResult lock_until(int fd, LockKind kind, LockClock::time_point deadline) {
  std::chrono::nanoseconds pause = kFirstPause;
  for (;;) {
    if (try_lock(fd, kind)) return LockResult::kLocked;
    if (errno != EWOULDBLOCK) return LockResult::kFailed;
    const LockClock::time_point now = LockClock::now();
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return LockResult::kHeld;
    }
    sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestPause);
  }
}

std::string lock_problem(LockResult result) {
  switch (result) {
    case LockResult::kLocked:
      return "";
    case LockResult::kHeld:
      return kLockedElsewhere;
    case LockResult::kFailed:
      break;
  }
  return std::string("cannot lock: ") + std::strerror(errno);
}

}  // namespace dos
