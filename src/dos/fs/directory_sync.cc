/*
 * Makes replaced directory entries durable with one fsync for a run of reports on the same
 * directory, delayed until another directory, finish or the destructor comes.
 */
#include "dos/directory_sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace dos {

DirectorySync::~DirectorySync() { sync_pending(); }

void DirectorySync::replaced_in(int dir_fd, const FileIdentity& identity, const std::string& host_path) {
  if (fd_ >= 0 && identity == identity_) return;
  sync_pending();
  fd_ = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    failures_.push_back(host_path + ": " + std::strerror(errno));
    return;
  }
  identity_ = identity;
  path_ = host_path;
}

// Call this before destruction: failures that the destructor's own sync adds reach nobody.
std::vector<std::string> DirectorySync::finish() {
  sync_pending();
  return std::exchange(failures_, {});
}

void DirectorySync::sync_pending() {
  if (fd_ < 0) return;
  if (fsync(fd_) != 0) failures_.push_back(path_ + ": " + std::strerror(errno));
  close(fd_);
  fd_ = -1;
}

}  // namespace dos
