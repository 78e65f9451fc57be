// Locks (flock) on open files that are waited for only so long. Anyone who
// can read a file can lock it, so a lock held by another process must never
// stop a run: it is tried without blocking, again and again, until a
// deadline, and then the file is passed over as "locked by another
// process". Two runs of our own still take turns, as each holds the lock
// only while it changes the file. The archivers lock the archive they
// change (and arj its copy); zelvo may take
// the archive's lock through the same call before it hands the file on.
// Stop signals are never held back while a lock is waited for.
#pragma once

#include <chrono>
#include <string>

namespace dos {

// How long a lock that someone else holds is waited for: the one figure
// behind every wait for a lock, said in the man page.
inline constexpr std::chrono::seconds kLockDeadline{5};

// What a file whose lock stayed held is said to be.
inline constexpr const char* kLockedElsewhere = "locked by another process";

enum class LockKind { kExclusive, kShared };

enum class LockResult {
  kLocked,    // held by this process until every copy of the descriptor is closed
  kHeld,      // another process held it until the deadline (errno EWOULDBLOCK)
  kFailed,    // the lock cannot be taken at all (errno says why)
};

using LockClock = std::chrono::steady_clock;

// Takes the lock on the file open on fd, trying until deadline; a deadline
// already past means one try.
LockResult lock_until(int fd, LockKind kind, LockClock::time_point deadline);

// Empty for kLocked; else why the file cannot be changed, for a message:
// kLockedElsewhere, or "cannot lock: " and errno's text (so call it before
// anything else can change errno).
std::string lock_problem(LockResult result);

// One try: true when the lock was free and is now taken.
bool try_lock(int fd, LockKind kind = LockKind::kExclusive);

}  // namespace dos
