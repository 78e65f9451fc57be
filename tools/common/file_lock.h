// Exclusive locks (flock) on open files, so that two runs that change the
// same archive take turns.
#pragma once

namespace tools {

// Waits for an exclusive lock on the file open on fd, held until the
// descriptor (every copy of it) is closed. False with errno set on failure.
bool lock_exclusive(int fd);

// Takes the lock only if no one holds it; false with errno EWOULDBLOCK when
// someone does.
bool try_lock_exclusive(int fd);

}  // namespace tools
