#include "dos/name_cache.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "dos/change_time.h"

namespace dos {

namespace {

// Enough for the directories of a walk's current branch and its neighbours;
// memory stays bounded however many directories a walk visits.
constexpr std::size_t kSlots = 16;

std::optional<EntryKind> kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return std::nullopt;
}

std::optional<EntryKind> link_kind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return EntryKind::kLinkToDirectory;
}

std::shared_ptr<const NameTable> list_directory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nullptr;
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
    else if (type == DT_LNK) kind = link_kind(join_host(dir, name));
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

std::optional<EntryKind> entry_kind(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return link_kind(path);
  return kind_of(st);
}

std::shared_ptr<const NameTable> NameCache::table(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  ++clock_;
  auto same = [&](const Slot& s) { return s.dir == dir; };
  auto slot = std::find_if(slots_.begin(), slots_.end(), same);
  if (slot != slots_.end() && slot->device == st.st_dev && slot->inode == st.st_ino &&
      nanoseconds(slot->changed) == nanoseconds(st.st_ctim)) {
    slot->last_used = clock_;
    return slot->table;
  }
  const timespec now = time_now();
  std::shared_ptr<const NameTable> table = list_directory(dir);
  ++listings_;
  if (table == nullptr) return nullptr;
  if (slot != slots_.end()) slots_.erase(slot);
  if (settled(st.st_ctim, now)) {
    if (slots_.size() == kSlots)
      slots_.erase(std::min_element(slots_.begin(), slots_.end(),
                                    [](const Slot& a, const Slot& b) { return a.last_used < b.last_used; }));
    slots_.push_back({dir, st.st_dev, st.st_ino, st.st_ctim, table, clock_});
  }
  return table;
}

}  // namespace dos
