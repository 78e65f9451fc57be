#include "dos/held_directory.h"

#include "dos/c_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace dos {

namespace {

// Descriptors kept free of held directories: for listings, the files a
// run opens and the programs it starts.
constexpr rlim_t kReserved = 64;
constexpr std::size_t kLeastBudget = 8;

std::size_t default_budget() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return limit.rlim_cur > kReserved + kLeastBudget ? static_cast<std::size_t>(limit.rlim_cur - kReserved)
                                                   : kLeastBudget;
}

struct OpenList {
  HeldDirectory* oldest = nullptr;
  HeldDirectory* newest = nullptr;
  std::size_t count = 0;
  std::size_t budget = 0;  // 0: not yet known
};

OpenList& open_list() {
  static OpenList list;
  return list;
}

bool have_openat2 = true;

}  // namespace

bool one_part(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int open_beneath(int dir_fd, std::string_view name, int flags, mode_t mode) {
  if (!one_part(name)) {
    errno = EINVAL;
    return -1;
  }
  const CName part(name);
  flags |= O_CLOEXEC;
  // One part other than "." and ".." cannot lead out of dir_fd, and
  // O_NOFOLLOW refuses a link in its place, a magic link too: openat does
  // what openat2 beneath would, at less cost. Only with O_PATH, where
  // O_NOFOLLOW opens the link itself, is openat2 asked to refuse it.
  if ((flags & O_PATH) != 0 && have_openat2) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do fd = syscall(SYS_openat2, dir_fd, part.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    // No openat2 here (or a filter refuses it).
    have_openat2 = false;
  }
  int fd;
  do fd = ::openat(dir_fd, part.c_str(), flags | O_NOFOLLOW, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

void HeldDirectory::set_budget(std::size_t descriptors) { open_list().budget = std::max(descriptors, kLeastBudget); }

std::shared_ptr<HeldDirectory> HeldDirectory::open_typed(const std::string& host_path) {
  std::shared_ptr<HeldDirectory> held(new HeldDirectory);
  held->name_ = host_path;
  if (held->reopen() < 0) return nullptr;
  return held;
}

std::shared_ptr<HeldDirectory> HeldDirectory::open_below(const std::shared_ptr<HeldDirectory>& parent,
                                                         std::string_view name, bool follow) {
  std::shared_ptr<HeldDirectory> held(new HeldDirectory);
  held->parent_ = parent;
  held->name_ = name;
  held->follow_ = follow;
  held->depth_beneath_ = follow ? 0 : parent->depth_beneath_ + 1;
  if (held->reopen() < 0) return nullptr;
  return held;
}

HeldDirectory::~HeldDirectory() { release(); }

std::string HeldDirectory::host_path() const {
  std::vector<const HeldDirectory*> chain;
  std::size_t length = 0;
  for (const HeldDirectory* d = this; d != nullptr; d = d->parent_.get()) {
    chain.push_back(d);
    length += d->name_.size() + 1;
  }
  std::string path;
  path.reserve(length);
  for (auto d = chain.rbegin(); d != chain.rend(); ++d) {
    if (d != chain.rbegin() && (path.empty() || path.back() != '/')) path.push_back('/');
    path += (*d)->name_;
  }
  return path;
}

int HeldDirectory::reopen() {
  std::optional<Use> parent;
  if (parent_ != nullptr) {
    parent.emplace(parent_->use());
    if (!*parent) return -1;
  }
  auto open_as = [&](int flags) {
    int fd;
    if (parent_ != nullptr && !follow_) return open_beneath(parent->fd(), name_, flags | O_DIRECTORY);
    do fd = parent_ == nullptr ? ::open(name_.c_str(), flags | O_DIRECTORY | O_CLOEXEC)
                               : ::openat(parent->fd(), name_.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
  };
  // Open for reading, so that the one descriptor also lists it; one that
  // may not be read is held by its place alone.
  int fd = open_as(O_RDONLY | O_NONBLOCK);
  path_only_ = fd < 0 && errno == EACCES;
  if (path_only_) fd = open_as(O_PATH);
  if (fd < 0) return -1;
  struct stat& st = opened_;
  // O_PATH without openat2 opens a link itself: only a directory is taken.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = ENOTDIR;
    return -1;
  }
  if (identity_) {
    // Opened again after it was let go: it must be the same directory.
    if (identity_of(st) != *identity_) {
      ::close(fd);
      errno = ENOENT;
      return -1;
    }
  } else {
    identity_ = identity_of(st);
  }
  fd_ = fd;
  opened_fresh_ = true;
  OpenList& list = open_list();
  if (list.budget == 0) list.budget = default_budget();
  older_ = list.newest;
  newer_ = nullptr;
  if (list.newest) list.newest->newer_ = this;
  else list.oldest = this;
  list.newest = this;
  ++list.count;
  // The oldest that no Use holds are let go; ones in use stay, over the
  // budget if need be, until their Uses end.
  for (HeldDirectory* old = list.oldest; list.count > list.budget && old != this;) {
    HeldDirectory* next = old->newer_;
    if (old->uses_ == 0) old->release();
    old = next;
  }
  return fd_;
}

bool HeldDirectory::still_where_reached() {
  std::vector<const std::string*> names;  // from this directory up
  HeldDirectory* top = this;
  for (; top->parent_ != nullptr && !top->follow_; top = top->parent_.get()) names.push_back(&top->name_);
  if (names.empty()) return true;
  const Use top_fd = top->use();
  if (!top_fd) return false;
  // Each level opened beneath the one before, which then closes (the top
  // stays held).
  int fd = top_fd.fd();
  for (auto name = names.rbegin(); fd >= 0 && name != names.rend(); ++name) {
    const int below = open_beneath(fd, **name, O_PATH | O_DIRECTORY);
    if (fd != top_fd.fd()) ::close(fd);
    fd = below;
  }
  if (fd < 0) return false;
  struct stat st;
  const bool same = fstat(fd, &st) == 0 && identity_ && identity_of(st) == *identity_;
  ::close(fd);
  return same;
}

void HeldDirectory::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  OpenList& list = open_list();
  if (older_) older_->newer_ = newer_;
  else list.oldest = newer_;
  if (newer_) newer_->older_ = older_;
  else list.newest = older_;
  older_ = newer_ = nullptr;
  --list.count;
}

HeldDirectory::Use::Use(std::shared_ptr<HeldDirectory> dir, int fd) : dir_(std::move(dir)), fd_(fd) {
  if (fd_ >= 0) ++dir_->uses_;
}

HeldDirectory::Use::~Use() {
  if (fd_ >= 0) --dir_->uses_;
}

bool HeldDirectory::stat_at_opening(struct stat& st) {
  if (!std::exchange(opened_fresh_, false)) return false;
  st = opened_;
  return true;
}

HeldDirectory::Use HeldDirectory::use() {
  // Any use but the first look right after the opening takes the
  // directory as it is now.
  opened_fresh_ = false;
  if (fd_ < 0) {
    const int fd = reopen();
    opened_fresh_ = false;
    return Use(shared_from_this(), fd);
  }
  OpenList& list = open_list();
  if (list.newest != this) {
    // Moved to the newest end, so the budget lets go of others first.
    if (older_) older_->newer_ = newer_;
    else list.oldest = newer_;
    newer_->older_ = older_;
    older_ = list.newest;
    newer_ = nullptr;
    list.newest->newer_ = this;
    list.newest = this;
  }
  return Use(shared_from_this(), fd_);
}

}  // namespace dos
