#include "dos/name_cache.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The kind of a listed entry as the layer sees it; nothing for what it
// passes over.
std::optional<EntryKind> listed_kind(int dir_fd, const char* name, unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
  }
  if (type == DT_REG) return EntryKind::kFile;
  if (type == DT_DIR) return EntryKind::kDirectory;
  if (type == DT_LNK) return link_kind(dir_fd, name);
  return std::nullopt;
}

void add_entry(std::vector<HostEntry>& entries, int dir_fd, const char* name, unsigned char type) {
  const std::string_view text = name;
  if (text == "." || text == ".." || is_scratch_name(text)) return;
  if (std::optional<EntryKind> kind = listed_kind(dir_fd, name, type)) entries.push_back({std::string(text), *kind});
}

// Lists the directory that a readable held descriptor is, from its start,
// through that very descriptor (at_start: nothing has read it since it was
// opened).
std::shared_ptr<const NameTable> list_held(int fd, bool at_start) {
  if (!at_start && lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  std::vector<HostEntry> entries;
  alignas(8) char buffer[32768];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return nullptr;  // a listing cut short is no listing
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      add_entry(entries, fd, e->d_name, e->d_type);
      at += e->d_reclen;
    }
  }
  return std::make_shared<const NameTable>(std::move(entries));
}

// Lists the directory that a path-only held descriptor is, through a
// readable descriptor of its own.
std::shared_ptr<const NameTable> list_directory(int held_fd) {
  const int fd = ::openat(held_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<const NameTable> table = list_held(fd, true);
  const int failure = errno;
  ::close(fd);
  errno = failure;
  return table;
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

std::shared_ptr<const NameTable> NameCache::table(HeldDirectory& dir, ListingStamp* stamp,
                                                  const std::shared_ptr<const NameTable>& known,
                                                  const ListingStamp& known_stamp, struct stat* seen) {
  struct stat st;
  const bool fresh = dir.stat_at_opening(st);
  const HeldDirectory::Use held = dir.use();
  const int fd = held.fd();
  if (fd < 0 || (!fresh && fstat(fd, &st) != 0)) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  if (seen) *seen = st;
  ++clock_;
  auto same = [&](const Slot& s) { return s.device == st.st_dev && s.inode == st.st_ino; };
  auto slot = std::find_if(slots_.begin(), slots_.end(), same);
  if (stamp) *stamp = ListingStamp{st.st_dev, st.st_ino, st.st_ctim, true};
  if (slot != slots_.end() && nanoseconds(slot->changed) == nanoseconds(st.st_ctim)) {
    slot->last_used = clock_;
    return slot->table;
  }
  const timespec now = time_now();
  std::shared_ptr<const NameTable> table;
  if (known && known_stamp.settled && known_stamp.device == st.st_dev && known_stamp.inode == st.st_ino &&
      nanoseconds(known_stamp.changed) == nanoseconds(st.st_ctim)) {
    table = known;
  } else {
    table = dir.readable() ? list_held(fd, fresh) : list_directory(fd);
    ++listings_;
  }
  if (table == nullptr) return nullptr;
  const bool is_settled = settled(st.st_ctim, now);
  if (stamp) stamp->settled = is_settled;
  if (slot != slots_.end()) slots_.erase(slot);
  if (is_settled) {
    if (slots_.size() == kSlots)
      slots_.erase(std::min_element(slots_.begin(), slots_.end(),
                                    [](const Slot& a, const Slot& b) { return a.last_used < b.last_used; }));
    slots_.push_back({st.st_dev, st.st_ino, st.st_ctim, table, clock_});
  }
  return table;
}

}  // namespace dos
