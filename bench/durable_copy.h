// The durable replacement that both ARJ floors make of one archive: a new
// copy beside it (its first bytes written, the rest with copy_file_range),
// fsynced, then renamed over the archive. A crash leaves the archive old or
// new once its directory is synced, which the caller does, once.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace floor_copy {

inline constexpr std::size_t kHead = 4096;

// name and copy_name lie in the directory open on dir_fd (or are paths,
// with AT_FDCWD).
inline bool replace(int dir_fd, const char* name, const char* copy_name) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  char head[kHead];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const int copy = openat(dir_fd, copy_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = got > 0 && copy >= 0 && pwrite(copy, head, static_cast<std::size_t>(got), 0) == got;
  off_t in = got, out = got;
  for (std::size_t rest = static_cast<std::size_t>(st.st_size) - static_cast<std::size_t>(got); ok && rest > 0;) {
    const ssize_t n = copy_file_range(fd, &in, copy, &out, rest, 0);
    ok = n > 0;
    if (ok) rest -= static_cast<std::size_t>(n);
  }
  ok = ok && fsync(copy) == 0 && renameat(dir_fd, copy_name, dir_fd, name) == 0;
  if (copy >= 0) close(copy);
  close(fd);
  return ok;
}

}  // namespace floor_copy
