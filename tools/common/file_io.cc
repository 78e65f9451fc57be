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
  // Short texts, as most are, come through a buffer of one page; once a
  // read fills it, the rest is read into out itself, 64 KB at a time, so
  // that no large buffer is touched for a short text.
  char page[4096];
  bool long_text = false;
  while (out.size() < limit) {
    const std::size_t had = out.size();
    const std::size_t want = std::min<std::size_t>(long_text ? 65536 : sizeof page, limit - had);
    char* into = page;
    if (long_text) {
      out.resize(had + want);
      into = out.data() + had;
    }
    const ssize_t n = read(fd, into, want);
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (long_text) out.resize(had + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    const char* hit = stop >= 0 ? static_cast<const char*>(std::memchr(into, stop, got)) : nullptr;
    if (!long_text) out.append(page, hit != nullptr ? static_cast<std::size_t>(hit - page) : got);
    else if (hit != nullptr) out.resize(static_cast<std::size_t>(hit - out.data()));
    if (hit != nullptr) return true;
    long_text = long_text || got == sizeof page;
  }
  return true;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace tools
