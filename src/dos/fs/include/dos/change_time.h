// When a fact read about a host object can be trusted later on the strength
// of the object's change time alone.
//
// A file system stamps a change with a clock that may lag the real time by
// a timer tick, and some keep whole seconds only (FAT keeps two). A change
// made in the same tick as a read then leaves the change time as the read
// saw it, so a fact read that soon after the last change is not kept.
#pragma once

#include <cstdint>
#include <ctime>

namespace dos {

inline std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// The span after a change in which a further change may not move the time:
// two seconds for a time with no fraction (a file system that keeps whole
// seconds, or two), else a tenth of a second.
inline std::int64_t change_time_granularity(const timespec& changed) {
  return changed.tv_nsec == 0 ? 2'000'000'000 : 100'000'000;
}

// True when a fact read at read_at about an object whose change time was
// changed may be kept for as long as the change time stays the same.
inline bool settled(const timespec& changed, const timespec& read_at) {
  return nanoseconds(changed) + change_time_granularity(changed) < nanoseconds(read_at);
}

inline timespec time_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace dos
