// HostServices: attributes, files and time stamps, each through the held
// directory that holds the entry and descriptors opened from it.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_time.h"
#include "dos/host_file_in_hand.h"
#include "dos/host_impl.h"
#include "dos/samba_attrib.h"

namespace dos {

bool HostServices::get_attributes(const char* path, unsigned& attributes) {
  Impl& layer = gate_.enter();
  std::optional<Located> at = layer.locate(path);
  if (!at) return false;
  const HeldDirectory::Use dir = at->dir->use();
  const int fd = dir.fd();
  struct stat st;
  if (fd < 0 || !stat_at(fd, at->host_name, at->follow, st)) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  attributes = entry_attributes(layer.attribute_memo, st, fd, at->host_name, at->follow);
  return true;
}

bool HostServices::set_attributes(const char* path, unsigned attributes) {
  Impl& layer = gate_.enter();
  std::optional<Located> at = layer.locate(path);
  if (!at) return false;
  const HeldDirectory::Use dir = at->dir->use();
  const int dir_fd = dir.fd();
  struct stat st;
  // Every change goes through a descriptor of this very entry, so a name
  // that has become a link or another file since is never changed.
  std::optional<EntryForChange> entry = dir_fd >= 0 && stat_at(dir_fd, at->host_name, at->follow, st)
                                            ? EntryForChange::open(dir_fd, at->host_name, at->follow, st)
                                            : std::nullopt;
  if (!entry) return false;
  // What this layer changes is read afresh next time, whatever the
  // resolution of the change time, and also after a change that failed.
  layer.attribute_memo.forget(st);
  // Nothing is written from a value not read whole.
  std::optional<std::string> current;
  if (!entry->read_dos_attrib(current)) return false;
  const AttributesHeld held =
      held_attributes(current, st.st_mode, attributes, S_ISDIR(st.st_mode), is_dot_name(at->host_name));
  return apply_attributes(*entry, st, held.mode, held.value, current) == 0;
}

Handle HostServices::open(const char* path, const char* mode) {
  Impl& layer = gate_.enter();
  const bool write = std::strcmp(mode, "rb+") == 0;
  if (!write && std::strcmp(mode, "rb") != 0) return kNoHandle;
  std::optional<Located> at = layer.locate(path);
  if (!at || at->kind != EntryKind::kFile) return kNoHandle;
  const HeldDirectory::Use dir = at->dir->use();
  const int dir_fd = dir.fd();
  if (dir_fd < 0) return kNoHandle;
  // Not blocking on a pipe that replaced the file since it was found. (Only
  // root can put a device in its place; a pipe reads as empty.)
  const int flags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
  const int fd = open_at(dir_fd, at->host_name, at->follow, flags);
  if (fd < 0) return kNoHandle;
  // Whatever the name was when it was found, only a regular file is opened;
  // and DOS refuses writing to a read-only file whoever asks, root too.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (write && ((st.st_mode & S_IWUSR) == 0 || read_only_by_value(fd)))) {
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
                                                                 std::size_t parts_beneath,
                                                                 std::string_view last_host_name) {
  Impl& layer = gate_.enter();
  std::optional<Located> at;
  if (!last_host_name.empty()) {
    // The directory is resolved as the path says, and the entry is named
    // as given, so that a name that only a listing could map is never
    // looked up in the directory's listing.
    if (!one_part(last_host_name)) return std::nullopt;
    std::optional<DosPath> parsed = layer.parse(path);
    if (!parsed || parsed->parts.empty()) return std::nullopt;
    const std::size_t count = parsed->parts.size();
    at = layer.locate(*parsed, count - 1, false, count > parts_beneath ? count - parts_beneath : 0);
    if (!at || at->kind == EntryKind::kFile) return std::nullopt;
    if (at->host_name != ".") {
      at->dir = HeldDirectory::open_below(at->dir, at->host_name, at->follow);
      if (!at->dir) return std::nullopt;
    }
    at->host_name = std::string(last_host_name);
  } else if (parts_beneath == 0) {
    at = layer.locate(path, allow_new);
  } else if (std::optional<DosPath> parsed = layer.parse(path)) {
    const std::size_t count = parsed->parts.size();
    at = layer.locate(*parsed, count, allow_new, count > parts_beneath ? count - parts_beneath : 0);
  }
  if (!at || at->host_name == ".") return std::nullopt;
  const HeldDirectory::Use dir = at->dir->use();
  const int fd = dir.fd();
  if (fd < 0) return std::nullopt;
  EntryPlace place{-1, at->host_name, at->host_path(), [dir = at->dir] { return dir->still_where_reached(); }};
  place.dir_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return place;
}

std::optional<HostServices::PresentedFile> HostServices::presented_file() const {
  const Impl& layer = gate_.look();
  if (layer.in_hand != nullptr) return layer.in_hand->handed();
  const auto& p = layer.last_presented;
  if (!p || p->kind != EntryKind::kFile) return std::nullopt;
  return PresentedFile{p->identity, p->parts_beneath, std::string(p->host_name()), -1, false, false, nullptr};
}

}  // namespace dos

namespace dos {

std::optional<unsigned> HostServices::glance_at_presented(const char* path, void* head, std::size_t count,
                                                          long& got) {
  const Impl& layer = gate_.look();
  const std::optional<Impl::Presented>& presented = layer.last_presented;
  // No call has come since the search presented it (a glance is none).
  if (!presented || !presented->entry || presented->operation != layer.operations.now() ||
      !presented->path.matches(path))
    return std::nullopt;
  got = presented->entry->read_at(head, count, 0);
  return presented->attrib;
}

std::unique_ptr<FileInHand> HostServices::take_file(const char* path, std::string& why) {
  Impl& layer = gate_.enter();
  why.clear();
  std::optional<Impl::Presented>& presented = layer.last_presented;
  const bool was_presented = presented && presented->path.matches(path);
  if (was_presented && presented->entry && layer.operations.right_after(presented->operation)) {
    // The file that the call just before opened and presented: nothing can
    // have been learnt since, so it is taken as it was found.
    auto file = std::make_unique<HostFileInHand>(layer, presented->dir, std::string(presented->host_name()),
                                                 presented->follow_links, std::move(*presented->entry), presented->identity);
    presented->entry.reset();
    file->known_attributes(presented->attrib);
    return file;
  }
  std::optional<Located> at = layer.locate(path);
  if (!at || at->host_name == ".") return nullptr;
  const HeldDirectory::Use dir = at->dir->use();
  const int dir_fd = dir.fd();
  struct stat st;
  if (dir_fd < 0 || !stat_at(dir_fd, at->host_name, at->follow, st) || !S_ISREG(st.st_mode)) return nullptr;
  // A file put in the place of the one presented is one more file that
  // could have been there all along, unless it is also known by another
  // name, which a change through this one would reach too.
  if (was_presented && identity_of(st) != presented->identity && st.st_nlink != 1) {
    why = "it was replaced by a file that has other links";
    return nullptr;
  }
  std::optional<EntryForChange> entry = EntryForChange::open(dir_fd, at->host_name, at->follow, st);
  if (!entry) {
    // A lease that another process holds: the open started to break it.
    if (errno == EWOULDBLOCK) why = kLeaseHeld;
    return nullptr;
  }
  return std::make_unique<HostFileInHand>(layer, at->dir, at->host_name, at->follow, std::move(*entry), identity_of(st));
}

HostFileInHand* HostServices::Impl::hand_of(const FileIdentity& identity) const {
  for (HostFileInHand* hand : hands)
    if (hand->identity() == identity) return hand;
  return nullptr;
}

void HostServices::archiver_said(std::string_view text, int made_fd, std::optional<FileIdentity> meant_for) {
  // Each report names the file that its archiver was given, which is one
  // of those in hand: the archivers of several may run side by side.
  const Impl& layer = gate_.look();
  if (const auto checked = parse_check_report(text)) {
    if (made_fd >= 0) ::close(made_fd);
    if (HostFileInHand* hand = layer.hand_of(checked->first)) hand->archiver_checked(checked->second);
    return;
  }
  if (const std::optional<FileIdentity> busy = parse_busy_report(text)) {
    if (made_fd >= 0) ::close(made_fd);
    if (HostFileInHand* hand = layer.hand_of(*busy)) hand->archiver_busy();
    return;
  }
  const std::optional<Replacement> report = parse_report(text);
  if (!report) {
    if (made_fd >= 0) ::close(made_fd);
    return;
  }
  // A report about a file that is in no hand goes to the file that the
  // command was for, which tells that the archiver changed another file.
  HostFileInHand* hand = layer.hand_of(report->given);
  if (hand == nullptr) hand = meant_for ? layer.hand_of(*meant_for) : layer.in_hand;
  if (hand != nullptr) hand->archiver_said(*report, made_fd);
  else if (made_fd >= 0) ::close(made_fd);
  // A new file under the name: its directory has changed, and is synced
  // once for all the archives replaced in it, whether or not a file was in
  // hand (the archiver left that sync to this process).
  const std::shared_ptr<HeldDirectory> dir = hand != nullptr              ? hand->directory()
                                             : layer.last_presented ? layer.last_presented->dir
                                                                    : nullptr;
  if (report->made != report->given && dir != nullptr) {
    const HeldDirectory::Use use = dir->use();
    directory_sync_.replaced_in(use.fd(), dir->identity(), dir->host_path());
  }
}

std::vector<std::string> HostServices::sync_directories() { return directory_sync_.finish(); }

}  // namespace dos
