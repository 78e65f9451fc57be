// HostServices: drives, paths, searches, attributes, files and time stamps
// over the host file system.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "dos/attributes.h"
#include "dos/dos_time.h"
#include "dos/host_impl.h"

namespace dos {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A host directory without a trailing slash ("/" stays), symbolic links
// resolved when it exists, so that it compares with getcwd's answer.
std::string canonical_dir(const std::string& dir) {
  char resolved[PATH_MAX];
  std::string out = realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The names of host path's parts below root; nothing when it is not below.
// A path that is not absolute (a current directory that getcwd could not
// read is empty) lies below no root, not even "/".
std::optional<std::vector<std::string>> parts_below(const std::string& root, const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string_view rest = path;
  if (root != "/") {
    if (rest.substr(0, root.size()) != root) return std::nullopt;
    rest.remove_prefix(root.size());
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
  }
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') ++i;
    std::size_t end = rest.find('/', i);
    if (end == std::string_view::npos) end = rest.size();
    if (end > i) parts.emplace_back(rest.substr(i, end - i));
    i = end;
  }
  return parts;
}

bool presented(EntryKind kind) { return kind == EntryKind::kFile || kind == EntryKind::kDirectory; }

bool is_dir_kind(EntryKind kind) { return kind != EntryKind::kFile; }

std::string parent_of(const std::string& dir) {
  std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

// The stored user.DOSATTRIB value; nothing when there is none (or the file
// system keeps no extended attributes).
std::optional<std::string> read_dos_attrib(const std::string& path) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), kDosAttribName, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

bool write_dos_attrib(const std::string& path, const std::optional<std::string>& value) {
  if (value) return setxattr(path.c_str(), kDosAttribName, value->data(), value->size(), 0) == 0;
  return removexattr(path.c_str(), kDosAttribName) == 0 || errno == ENODATA;
}

bool stat_entry(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

int find_in(FindState& state, FindRecord& record);

}  // namespace

unsigned host_attributes(const struct stat& st, const std::string& host_path, std::string_view host_name) {
  const bool directory = S_ISDIR(st.st_mode);
  const bool dot_name = !host_name.empty() && host_name[0] == '.' && host_name != "." && host_name != "..";
  unsigned bits = default_stored_bits(directory, dot_name);
  if (std::optional<std::string> value = read_dos_attrib(host_path))
    if (std::optional<unsigned> stored = decode_dos_attrib(*value)) bits = *stored;
  if (directory) bits |= ATTR_DIRECTORY;
  if ((st.st_mode & S_IWUSR) == 0) bits |= ATTR_READONLY;
  return bits;
}

FindState::~FindState() {
  if (dir_fd >= 0) ::close(dir_fd);
}

std::map<char, std::string> drives_from_text(const char* zelvo_drives) {
  std::map<char, std::string> drives;
  if (zelvo_drives == nullptr) {
    drives['C'] = "/";
    return drives;
  }
  std::string_view text = zelvo_drives;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (item.size() < 3 || !is_letter(item[0]) || item[1] != '=' || item[2] != '/') continue;
    drives[upper_char(item[0])] = canonical_dir(std::string(item.substr(2)));
  }
  return drives;
}

HostServices::Impl::Impl(std::map<char, std::string> drive_table, const std::string& host_cwd)
    : drives(std::move(drive_table)) {
  for (auto& [letter, dir] : drives) dir = canonical_dir(dir);
  // The current drive holds the host's current directory, longest match;
  // when none does, it is C: (or the first drive) and its current directory
  // cannot be read, so relative paths fail rather than guess.
  std::size_t best = 0;
  bool found = false;
  const std::string cwd = canonical_dir(host_cwd);
  for (const auto& [letter, dir] : drives) {
    std::optional<std::vector<std::string>> parts = parts_below(dir, cwd);
    if (parts && (!found || dir.size() > best)) {
      found = true;
      best = dir.size();
      current_drive = letter;
      cwd_host = std::move(parts);
    }
  }
  if (!found && !drives.empty() && drives.count('C') == 0) current_drive = drives.begin()->first;
}

DriveState HostServices::Impl::drive_state(char drive, bool need_current) {
  DriveState state;
  state.exists = drives.count(drive) != 0;
  if (!state.exists || !need_current) return state;
  if (drive != current_drive) {
    state.current.emplace();
    return state;
  }
  if (!cwd_converted) {
    cwd_converted = true;
    // The current directory in DOS names, each part looked up in its parent.
    if (cwd_host) {
      std::string dir = drives[drive];
      std::vector<std::string> dos_parts;
      bool ok = true;
      for (const std::string& host : *cwd_host) {
        std::shared_ptr<const NameTable> table = names.table(dir);
        const NameEntry* entry = table ? table->find_host(host) : nullptr;
        if (entry == nullptr || !is_dir_kind(entry->kind)) {
          ok = false;
          break;
        }
        dos_parts.push_back(entry->dos);
        dir = join_host(dir, host);
      }
      if (ok) cwd_dos = std::move(dos_parts);
    }
  }
  state.current = cwd_dos;
  return state;
}

std::optional<DosPath> HostServices::Impl::parse(const char* text) {
  return resolve_dots(text, current_drive, [this](char d, bool need) { return drive_state(d, need); });
}

std::optional<NameEntry> HostServices::Impl::find_part(const std::string& dir, bool at_root, std::string_view part) {
  if (has_wildcard(part)) {
    Pattern pattern = make_pattern(part);
    if (!at_root && pattern_matches(pattern, ".")) return NameEntry{".", ".", EntryKind::kDirectory};
    if (!at_root && pattern_matches(pattern, "..")) return NameEntry{"..", "..", EntryKind::kDirectory};
    std::shared_ptr<const NameTable> table = names.table(dir);
    if (table == nullptr) return std::nullopt;
    for (const NameEntry& e : table->entries())
      if (presented(e.kind) && pattern_matches(pattern, e.dos)) return e;
    return std::nullopt;
  }
  // An 8.3 part that the host spells all in upper or all in lower case is
  // that entry's DOS name: found without listing the directory.
  if (is_short_name(part)) {
    const std::string upper = upper_ascii(part);
    if (std::optional<EntryKind> kind = entry_kind(join_host(dir, upper))) return NameEntry{upper, upper, *kind};
    const std::string lower = lower_ascii(part);
    if (lower != upper)
      if (std::optional<EntryKind> kind = entry_kind(join_host(dir, lower))) return NameEntry{lower, upper, *kind};
  }
  std::shared_ptr<const NameTable> table = names.table(dir);
  if (table == nullptr) return std::nullopt;
  if (const NameEntry* e = table->find(part)) return *e;
  return std::nullopt;
}

void HostServices::Impl::remember(const std::shared_ptr<FindState>& state, const char* name) {
  if (name[0] == '\0' || name[0] == '.') return;
  last_presented = Presented{state, name, std::string(), std::string()};
}

std::optional<Located> HostServices::Impl::just_presented(const char* text) {
  if (!last_presented) return std::nullopt;
  Presented& p = *last_presented;
  if (p.full.empty()) {
    p.full = p.state->dos_dir;
    if (p.full.back() != '\\') p.full.push_back('\\');
    p.full += p.name;
    p.full_lower = lower_ascii(p.full);
  }
  const std::size_t length = std::strlen(text);
  if (length != p.full.size()) return std::nullopt;
  if (std::memcmp(text, p.full_lower.data(), length) != 0)
    for (std::size_t i = 0; i < length; ++i)
      if (upper_char(text[i]) != p.full[i]) return std::nullopt;
  const FindState& state = *p.state;
  return Located{join_host(state.dir, state.found_name), std::string(state.found_name), state.found_kind,
                 state.directory_fd()};
}

std::optional<Located> HostServices::Impl::locate(const DosPath& path, std::size_t count, bool allow_new) {
  auto drive = drives.find(path.drive);
  if (drive == drives.end()) return std::nullopt;
  const std::string& root = drive->second;
  Located at{root, std::string(), EntryKind::kDirectory};
  std::size_t depth = 0;  // levels below the drive root
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_dir_kind(at.kind)) return std::nullopt;
    const std::string& part = path.parts[i];
    std::optional<NameEntry> entry = find_part(at.host_path, depth == 0, part);
    if (!entry) {
      if (!allow_new || i + 1 != count || !is_short_name(part)) return std::nullopt;
      std::string name = lower_ascii(part);
      return Located{join_host(at.host_path, name), name, EntryKind::kFile};
    }
    if (entry->host == ".") continue;
    if (entry->host == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
      at.host_path = depth == 0 ? root : parent_of(at.host_path);
      at.host_name = std::string();
      at.kind = EntryKind::kDirectory;
      continue;
    }
    ++depth;
    at.host_path = join_host(at.host_path, entry->host);
    at.host_name = entry->host;
    at.kind = entry->kind;
  }
  return at;
}

std::optional<Located> HostServices::Impl::locate(const char* text, bool allow_new) {
  if (std::optional<Located> known = just_presented(text)) return known;
  std::optional<DosPath> path = parse(text);
  if (!path) return std::nullopt;
  return locate(*path, path->parts.size(), allow_new);
}

HostServices::HostServices(std::map<char, std::string> drives, std::string host_cwd)
    : impl_(std::make_unique<Impl>(std::move(drives), host_cwd)) {}

HostServices::~HostServices() = default;

std::unique_ptr<HostServices> HostServices::from_environment() {
  char cwd[PATH_MAX];
  std::string host_cwd = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  return std::make_unique<HostServices>(drives_from_text(std::getenv("ZELVO_DRIVES")), host_cwd);
}

std::uint64_t HostServices::directory_listings() const { return impl_->names.listings(); }

std::optional<std::string> HostServices::host_path(const char* path, bool allow_new) {
  std::optional<Located> at = impl_->locate(path, allow_new);
  if (!at) return std::nullopt;
  return at->host_path;
}

bool HostServices::current_directory_unreadable(const char* path) {
  bool unreadable = false;
  resolve_dots(path, impl_->current_drive, [&](char drive, bool need_current) {
    DriveState state = impl_->drive_state(drive, need_current);
    unreadable = need_current && state.exists && !state.current;
    return state;
  });
  return unreadable;
}

bool HostServices::full_path(char* dest, const char* path, std::size_t limit) {
  std::optional<DosPath> parsed = impl_->parse(path);
  if (!parsed) return false;
  // Each part that names an entry is shown by its DOS name; a wildcard part
  // stays as typed (and stands for its first match below it); once a part
  // names nothing, it and the rest stay as typed, in upper case.
  auto drive = impl_->drives.find(parsed->drive);
  std::string dir = drive->second;
  std::size_t depth = 0;
  bool resolving = true;
  for (std::string& part : parsed->parts) {
    std::optional<NameEntry> entry;
    if (resolving) entry = impl_->find_part(dir, depth == 0, part);
    if (!entry || !is_dir_kind(entry->kind)) resolving = false;
    if (!has_wildcard(part) && entry) part = entry->dos;
    else part = upper_ascii(part);
    if (!entry) continue;
    if (entry->host == "..") {
      // Only a wildcard can stand for ".."; climbing above the root fails.
      if (depth == 0) return false;
      --depth;
      dir = depth == 0 ? drive->second : parent_of(dir);
    } else if (entry->host != ".") {
      ++depth;
      dir = join_host(dir, entry->host);
    }
  }
  std::string text = format_path(*parsed);
  if (text.size() + 1 > limit) return false;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

namespace {

int find_in(FindState& state, FindRecord& record) {
  const std::size_t dot_count = state.dots ? 2 : 0;
  const std::size_t total = dot_count + (state.table ? state.table->entries().size() : state.single.size());
  while (state.next < total) {
    const std::size_t i = state.next++;
    std::string_view name;
    std::string_view host_name;
    struct stat st;
    bool found;
    if (i < dot_count) {
      name = i == 0 ? "." : "..";
      host_name = name;
      found = stat_entry(i == 0 ? state.dir : parent_of(state.dir), st);
    } else {
      const NameEntry& e = state.table ? state.table->entries()[i - dot_count] : state.single[i - dot_count];
      // A search presents files and directories; a link to a directory only
      // when it was named exactly.
      if (state.table && !presented(e.kind)) continue;
      name = e.dos;
      host_name = e.host;
      if (state.table && !pattern_matches(state.pattern, name)) continue;
      // Stats by name in the open directory spare the kernel the whole path.
      if (state.dir_fd < 0 && state.table) state.dir_fd = ::open(state.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      // An entry from a listing is taken as it is now, not followed: one
      // replaced by a link since the listing is not presented. An entry
      // named exactly may be a link to a directory, which is followed.
      const int follow = state.table ? AT_SYMLINK_NOFOLLOW : 0;
      const int fd = state.directory_fd();
      found = fd >= 0 ? fstatat(fd, e.host.c_str(), &st, follow) == 0
                      : fstatat(AT_FDCWD, join_host(state.dir, e.host).c_str(), &st, follow) == 0;
    }
    if (!found || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) continue;
    unsigned attributes = state.memo->attributes(st, host_name, [&] {
      return i < dot_count ? (i == 0 ? state.dir : parent_of(state.dir)) : join_host(state.dir, host_name);
    });
    if (!mask_admits(attributes, state.mask)) continue;
    record.attrib = attributes;
    std::memset(record.name, 0, sizeof record.name);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
    state.found_name = host_name;
    state.found_kind = S_ISDIR(st.st_mode) ? EntryKind::kDirectory : EntryKind::kFile;
    return 0;
  }
  return 1;
}

}  // namespace

int HostServices::find_first(const char* pattern, unsigned mask, FindRecord& record) {
  auto state = std::make_shared<FindState>();
  state->mask = mask;
  state->memo = &impl_->attribute_memo;
  // The entry a search has just presented, asked about by its full path.
  if (std::optional<Located> known = impl_->just_presented(pattern)) {
    state->parent = impl_->last_presented->state->parent ? impl_->last_presented->state->parent
                                                          : impl_->last_presented->state;
    state->dos_dir = impl_->last_presented->state->dos_dir;
    state->dir = impl_->last_presented->state->dir;
    state->single.push_back(NameEntry{known->host_name, impl_->last_presented->name, known->kind});
    record.state = state;
    if (find_in(*state, record) != 0) return 1;
    impl_->remember(state, record.name);
    return 0;
  }
  std::optional<DosPath> path = impl_->parse(pattern);
  if (!path) return 1;
  if (path->parts.empty()) {
    // A root has no entry of its own; the search presents it as a directory
    // so that a listed drive can be walked.
    if (!mask_admits(ATTR_DIRECTORY, mask)) return 1;
    std::optional<Located> root = impl_->locate(*path, 0);
    struct stat st;
    if (!root || !stat_entry(root->host_path, st) || !S_ISDIR(st.st_mode)) return 1;
    record.attrib = ATTR_DIRECTORY;
    std::memset(record.name, 0, sizeof record.name);
    record.state = state;
    return 0;
  }
  const std::string& last = path->parts.back();
  DosPath parent{path->drive, {path->parts.begin(), path->parts.end() - 1}};
  state->dos_dir = upper_ascii(format_path(parent));
  std::optional<Located> dir = impl_->locate(parent, parent.parts.size());
  if (!dir || !is_dir_kind(dir->kind)) return 1;
  state->dir = dir->host_path;
  if (has_wildcard(last)) {
    state->table = impl_->names.table(state->dir);
    if (state->table == nullptr) return 1;
    impl_->attribute_memo.make_room_for(state->table->entries().size());
    state->dots = path->parts.size() > 1;
    state->pattern = make_pattern(last);
  } else {
    std::optional<NameEntry> entry = impl_->find_part(state->dir, path->parts.size() == 1, last);
    if (!entry || entry->host == "." || entry->host == "..") return 1;
    state->single.push_back(*entry);
  }
  record.state = state;
  if (find_in(*state, record) != 0) return 1;
  impl_->remember(state, record.name);
  return 0;
}

int HostServices::find_next(FindRecord& record) {
  if (record.state == nullptr || find_in(*record.state, record) != 0) return 1;
  impl_->remember(record.state, record.name);
  return 0;
}

bool HostServices::get_attributes(const char* path, unsigned& attributes) {
  std::optional<Located> at = impl_->locate(path);
  struct stat st;
  if (!at || !stat_entry(at->host_path, st)) return false;
  attributes = impl_->attribute_memo.attributes(st, at->host_name, [&] { return at->host_path; });
  return true;
}

bool HostServices::set_attributes(const char* path, unsigned attributes) {
  std::optional<Located> at = impl_->locate(path);
  struct stat st;
  if (!at || !stat_entry(at->host_path, st)) return false;
  // What this layer changes is read afresh next time, whatever the
  // resolution of the change time, and also after a change that failed.
  impl_->attribute_memo.forget(st);
  const std::string& host = at->host_path;
  const bool directory = S_ISDIR(st.st_mode);
  const bool dot_name = !at->host_name.empty() && at->host_name[0] == '.';

  // The value to store: the file's first value when its bits come back, so
  // a clear-and-restore cycle leaves the extended attribute exactly as it
  // was; no value at all for the default bits; else the bits as text.
  const unsigned stored = attributes & kStoredBits;
  std::optional<std::string> current = read_dos_attrib(host);
  auto original = impl_->original_dos_attrib.try_emplace(host, current).first->second;
  unsigned original_bits = default_stored_bits(directory, dot_name);
  if (original)
    if (std::optional<unsigned> bits = decode_dos_attrib(*original)) original_bits = *bits;
  std::optional<std::string> wanted;
  const bool back_to_original = stored == original_bits;
  if (back_to_original) wanted = original;
  else if (stored != default_stored_bits(directory, dot_name)) wanted = encode_dos_attrib(stored);

  const mode_t writable = st.st_mode | S_IWUSR;
  const mode_t final_mode = (attributes & ATTR_READONLY) ? (st.st_mode & ~S_IWUSR) : writable;
  // The extended attribute is written while the owner may write the file.
  if (wanted != current) {
    if ((st.st_mode & S_IWUSR) == 0 && chmod(host.c_str(), writable & 07777) != 0) return false;
    if (!write_dos_attrib(host, wanted)) {
      int saved = errno;
      chmod(host.c_str(), st.st_mode & 07777);
      errno = saved;
      return false;
    }
  }
  if ((final_mode & 07777) != (st.st_mode & 07777) || wanted != current)
    if (chmod(host.c_str(), final_mode & 07777) != 0) return false;
  // A file whose bits are back needs its first value kept no longer, so the
  // record does not grow with the number of files a run treats.
  if (back_to_original) impl_->original_dos_attrib.erase(host);
  return true;
}

Handle HostServices::open(const char* path, const char* mode) {
  const bool write = std::strcmp(mode, "rb+") == 0;
  if (!write && std::strcmp(mode, "rb") != 0) return kNoHandle;
  std::optional<Located> at = impl_->locate(path);
  if (!at || at->kind != EntryKind::kFile) return kNoHandle;
  // DOS refuses writing to a read-only file whoever asks, root too.
  if (write) {
    struct stat st;
    if (!stat_entry(at->host_path, st) || (st.st_mode & S_IWUSR) == 0) return kNoHandle;
  }
  // Not blocking on a pipe that replaced the file since it was found.
  const int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (at->dir_fd >= 0) {
    // The entry a search has just stat'ed as a regular file, opened by name
    // in the search's directory, not through a link. (Only root can put a
    // device in its place; a pipe reads as empty without blocking.)
    int fd = ::openat(at->dir_fd, at->host_name.c_str(), flags | O_NOFOLLOW);
    return fd >= 0 ? fd : kNoHandle;
  }
  int fd = ::open(at->host_path.c_str(), flags);
  if (fd < 0) return kNoHandle;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

}  // namespace dos
