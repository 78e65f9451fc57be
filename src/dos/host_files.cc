// HostServices: attributes, files and time stamps, each through the held
// directory that holds the entry and descriptors opened from it.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_time.h"
#include "dos/host_impl.h"
#include "dos/samba_attrib.h"

namespace dos {

std::optional<unsigned> read_stored_bits(int dir_fd, std::string_view name, bool follow) {
  std::optional<std::string> value = read_dos_attrib_at(dir_fd, name, follow);
  return value ? decode_dos_attrib(*value) : std::nullopt;
}

bool HostServices::get_attributes(const char* path, unsigned& attributes) {
  ++impl_->operations;
  std::optional<Located> at = impl_->locate(path);
  if (!at) return false;
  const int fd = at->dir->fd();
  struct stat st;
  if (fd < 0 || !stat_at(fd, at->host_name, at->follow, st)) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  attributes = entry_attributes(impl_->attribute_memo, st, fd, at->host_name, at->follow);
  return true;
}

bool HostServices::set_attributes(const char* path, unsigned attributes) {
  ++impl_->operations;
  std::optional<Located> at = impl_->locate(path);
  if (!at) return false;
  // By name: an archiver that replaces the file leaves the name, and the
  // bits go back on what now bears it.
  const std::string key = at->host_path();
  const int dir_fd = at->dir->fd();
  struct stat st;
  // Every change goes through a descriptor of this very entry, so a name
  // that has become a link or another file since is never changed.
  std::optional<EntryForChange> opened =
      dir_fd >= 0 && stat_at(dir_fd, at->host_name, at->follow, st)
          ? EntryForChange::open(dir_fd, at->host_name, at->follow, st)
          : std::nullopt;
  EntryForChange* entry = opened ? &*opened : nullptr;
  if (entry == nullptr) {
    // The name bears no file now (it was renamed away and something else
    // put in its place): bits this process changed go back on the very
    // file that it changed, which it kept open, while that file still has
    // a name (an archiver that replaced it leaves it with none).
    auto kept = impl_->changed_entries.find(key);
    if (kept == impl_->changed_entries.end() || !kept->second->stat(st) || st.st_nlink == 0) return false;
    entry = kept->second.get();
  }
  // What this layer changes is read afresh next time, whatever the
  // resolution of the change time, and also after a change that failed.
  impl_->attribute_memo.forget(st);
  const bool directory = S_ISDIR(st.st_mode);
  const bool dot_name = is_dot_name(at->host_name);

  // The value to store: the file's first value when its bits come back, so
  // a clear-and-restore cycle leaves the extended attribute exactly as it
  // was; a Samba blob with only its attribute word changed, so Samba keeps
  // the rest of what it stored; no value at all for the default bits; else
  // the bits as text.
  const unsigned stored = attributes & kStoredBits;
  std::optional<std::string> current = entry->read_dos_attrib();
  auto original = impl_->original_dos_attrib.try_emplace(key, current).first->second;
  unsigned original_bits = default_stored_bits(directory, dot_name);
  if (original)
    if (std::optional<unsigned> bits = decode_dos_attrib(*original)) original_bits = *bits;
  std::optional<std::string> wanted;
  const bool back_to_original = stored == original_bits;
  std::optional<std::string> blob = current ? samba_with_stored_bits(*current, stored) : std::nullopt;
  if (back_to_original) wanted = original;
  else if (blob) wanted = std::move(blob);
  else if (stored != default_stored_bits(directory, dot_name)) wanted = encode_dos_attrib(stored);

  const mode_t writable = st.st_mode | S_IWUSR;
  const mode_t final_mode = (attributes & ATTR_READONLY) ? (st.st_mode & ~S_IWUSR) : writable;
  // The extended attribute is written while the owner may write the file.
  // Where it cannot be stored (a file system without extended attributes),
  // only the bits that need it fail: the mode part is applied regardless.
  bool stored_ok = true;
  if (wanted != current) {
    if ((st.st_mode & S_IWUSR) == 0 && !entry->set_mode(writable & 07777)) return false;
    stored_ok = entry->write_dos_attrib(wanted);
  }
  if ((final_mode & 07777) != (st.st_mode & 07777) || wanted != current)
    if (!entry->set_mode(final_mode & 07777)) return false;
  if (!stored_ok) return false;
  // A file whose bits are back needs its first value kept no longer, so the
  // record does not grow with the number of files a run treats.
  if (back_to_original) {
    impl_->original_dos_attrib.erase(key);
    impl_->changed_entries.erase(key);
  } else if (opened && impl_->changed_entries.count(key) == 0) {
    impl_->changed_entries.emplace(key, std::make_unique<EntryForChange>(std::move(*opened)));
  }
  return true;
}

Handle HostServices::open(const char* path, const char* mode) {
  ++impl_->operations;
  const bool write = std::strcmp(mode, "rb+") == 0;
  if (!write && std::strcmp(mode, "rb") != 0) return kNoHandle;
  std::optional<Located> at = impl_->locate(path);
  if (!at || at->kind != EntryKind::kFile) return kNoHandle;
  const int dir_fd = at->dir->fd();
  if (dir_fd < 0) return kNoHandle;
  // Not blocking on a pipe that replaced the file since it was found. (Only
  // root can put a device in its place; a pipe reads as empty.)
  const int flags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
  const int fd = at->follow ? ::openat(dir_fd, at->host_name.c_str(), flags | O_CLOEXEC)
                            : open_beneath(dir_fd, at->host_name, flags);
  if (fd < 0) return kNoHandle;
  // Whatever the name was when it was found, only a regular file is opened;
  // and DOS refuses writing to a read-only file whoever asks, root too.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (write && (st.st_mode & S_IWUSR) == 0)) {
    ::close(fd);
    return kNoHandle;
  }
  return fd;  // O_NONBLOCK does nothing to a regular file
}

long HostServices::read(Handle handle, void* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(handle, buffer, count);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

void HostServices::close(Handle handle) {
  if (handle != kNoHandle) ::close(handle);
}

bool HostServices::get_file_time(Handle handle, FileStamp& stamp) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  std::tm local{};
  time_t seconds = st.st_mtim.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return false;
  pack_dos_time(local, stamp.time, stamp.date);
  stamp.has_host_time = true;
  stamp.host_seconds = st.st_mtim.tv_sec;
  stamp.host_nanoseconds = st.st_mtim.tv_nsec;
  return true;
}

bool HostServices::set_file_time(Handle handle, const FileStamp& stamp) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  if (stamp.has_host_time) {
    times[1].tv_sec = static_cast<time_t>(stamp.host_seconds);
    times[1].tv_nsec = static_cast<long>(stamp.host_nanoseconds);
  } else {
    std::tm local;
    if (!unpack_dos_time(stamp.time, stamp.date, local)) return false;
    time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1)) return false;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
  }
  return futimens(handle, times) == 0;
}

std::optional<HostServices::EntryPlace> HostServices::entry_place(const char* path, bool allow_new,
                                                                 std::size_t parts_beneath) {
  ++impl_->operations;
  std::optional<Located> at;
  if (parts_beneath == 0) {
    at = impl_->locate(path, allow_new);
  } else if (std::optional<DosPath> parsed = impl_->parse(path)) {
    const std::size_t count = parsed->parts.size();
    at = impl_->locate(*parsed, count, allow_new, count > parts_beneath ? count - parts_beneath : 0);
  }
  if (!at || at->host_name == ".") return std::nullopt;
  const int fd = at->dir->fd();
  if (fd < 0) return std::nullopt;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  return EntryPlace{copy, at->host_name, at->host_path()};
}

std::optional<HostServices::PresentedFile> HostServices::presented_file() const {
  const auto& p = impl_->last_presented;
  if (!p || p->kind != EntryKind::kFile) return std::nullopt;
  return PresentedFile{FileIdentity{static_cast<std::uint64_t>(p->device), static_cast<std::uint64_t>(p->inode)},
                       p->parts_beneath};
}

}  // namespace dos
