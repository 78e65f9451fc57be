#include "dos/name_cache.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/change_time.h"

namespace dos {

namespace {

// Enough for the directories of a walk's current branch and its neighbours;
// memory stays bounded however many directories a walk visits.
constexpr std::size_t kSlots = 16;

// What a link found in a listing leads to: only a directory counts (a path
// named exactly may pass through it), seen from the directory that holds it.
std::optional<EntryKind> link_kind(int dir_fd, const char* name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return EntryKind::kLinkToDirectory;
}

std::shared_ptr<const NameTable> list_directory(int held_fd) {
  const int fd = ::openat(held_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int failure = errno;
    ::close(fd);
    errno = failure;
    return nullptr;
  }
  std::vector<HostEntry> entries;
  // readdir tells its end from a failure only through errno.
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || is_scratch_name(name)) continue;
    std::optional<EntryKind> kind;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_REG) kind = EntryKind::kFile;
    else if (type == DT_DIR) kind = EntryKind::kDirectory;
    else if (type == DT_LNK) kind = link_kind(dirfd(d), e->d_name);
    if (kind) entries.push_back({std::string(name), *kind});
  }
  const int failure = errno;
  closedir(d);
  // A listing cut short is no listing: the directory is not searched.
  if (failure != 0) {
    errno = failure;
    return nullptr;
  }
  return std::make_shared<const NameTable>(std::move(entries));
}

}  // namespace

std::string join_host(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::shared_ptr<const NameTable> NameCache::table(HeldDirectory& dir) {
  const HeldDirectory::Use held = dir.use();
  const int fd = held.fd();
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  ++clock_;
  auto same = [&](const Slot& s) { return s.device == st.st_dev && s.inode == st.st_ino; };
  auto slot = std::find_if(slots_.begin(), slots_.end(), same);
  if (slot != slots_.end() && nanoseconds(slot->changed) == nanoseconds(st.st_ctim)) {
    slot->last_used = clock_;
    return slot->table;
  }
  const timespec now = time_now();
  std::shared_ptr<const NameTable> table = list_directory(fd);
  ++listings_;
  if (table == nullptr) return nullptr;
  if (slot != slots_.end()) slots_.erase(slot);
  if (settled(st.st_ctim, now)) {
    if (slots_.size() == kSlots)
      slots_.erase(std::min_element(slots_.begin(), slots_.end(),
                                    [](const Slot& a, const Slot& b) { return a.last_used < b.last_used; }));
    slots_.push_back({st.st_dev, st.st_ino, st.st_ctim, table, clock_});
  }
  return table;
}

}  // namespace dos
