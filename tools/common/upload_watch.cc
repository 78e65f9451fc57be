#include "common/upload_watch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tools {

UploadWatch::~UploadWatch() { give_back(); }

void UploadWatch::give_back() {
  if (leased_) fcntl(fd_, F_SETLEASE, F_UNLCK);
  leased_ = false;
}

std::string UploadWatch::start(int fd, const struct stat& seen) {
  fd_ = fd;
  seen_ = seen;
  // The break comes as SIGIO, whose default ends the process; whether it
  // came is asked instead (F_GETLEASE).
  static const bool ignored = signal(SIGIO, SIG_IGN) != SIG_ERR;
  (void)ignored;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) leased_ = true;
  else if (errno == EAGAIN) return kInUse;
  // EACCES or EPERM: neither the owner nor CAP_LEASE; EINVAL: no leases
  // on this file system, or leases turned off. Size and time stand in.
  return "";
}

std::string UploadWatch::still_leased() const {
  return leased_ && fcntl(fd_, F_GETLEASE) != F_RDLCK ? kInUse : "";
}

std::string UploadWatch::check() const {
  if (std::string problem = still_leased(); !problem.empty()) return problem;
  struct stat now;
  if (fstat(fd_, &now) != 0) return std::string("cannot read: ") + std::strerror(errno);
  return unchanged(now);
}

void UploadWatch::own_change() {
  struct stat now;
  if (fd_ >= 0 && fstat(fd_, &now) == 0 && now.st_size == seen_.st_size) seen_.st_ctim = now.st_ctim;
}

std::string UploadWatch::check(const struct stat& now) const {
  if (std::string problem = still_leased(); !problem.empty()) return problem;
  return unchanged(now);
}

std::string UploadWatch::unchanged(const struct stat& now) const {
  if (now.st_size != seen_.st_size || now.st_ctim.tv_sec != seen_.st_ctim.tv_sec ||
      now.st_ctim.tv_nsec != seen_.st_ctim.tv_nsec)
    return kInUse;
  return "";
}

}  // namespace tools
