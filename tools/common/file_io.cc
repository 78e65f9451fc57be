#include "common/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tools {

bool read_at(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
  out.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_at(int fd, std::uint64_t offset, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_stream(int fd, std::size_t limit, int stop, std::string& out) {
  // Read into out itself, in chunks that start at a page and double, so
  // that a short text (as most are) touches one page of memory, not a
  // large buffer.
  std::size_t chunk = 4096;
  while (out.size() < limit) {
    const std::size_t want = std::min(chunk, limit - out.size());
    const std::size_t had = out.size();
    out.resize(had + want);
    ssize_t n = read(fd, out.data() + had, want);
    out.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (stop >= 0) {
      if (const void* hit = std::memchr(out.data() + had, stop, static_cast<std::size_t>(n))) {
        out.resize(static_cast<std::size_t>(static_cast<const char*>(hit) - out.data()));
        return true;
      }
    }
    chunk = std::min<std::size_t>(chunk * 2, 65536);
  }
  return true;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace tools
