// HostServices: drives, paths, searches, attributes, files and time stamps
// over the host file system.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "dos/attributes.h"
#include "dos/dos_time.h"
#include "dos/host_impl.h"
#include "dos/samba_attrib.h"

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

// Each open search may hold its directory open, one per level of a walk.
// Deep trees would run out of descriptors, so searches beyond the budget
// work by path instead, and the descriptors that listing, files and
// programs need stay free.
constexpr rlim_t kReservedDescriptors = 64;
std::size_t held_directories = 0;

std::size_t directory_budget() {
  static const std::size_t budget = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{4096};
    return limit.rlim_cur > kReservedDescriptors ? static_cast<std::size_t>(limit.rlim_cur - kReservedDescriptors)
                                                 : std::size_t{0};
  }();
  return budget;
}

// A walk holds a descriptor for each level of depth: allow as many as the
// system lets this process have.
void raise_descriptor_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

std::optional<unsigned> read_stored_bits(const std::string& host_path) {
  std::optional<std::string> value = read_dos_attrib(host_path);
  return value ? decode_dos_attrib(*value) : std::nullopt;
}

FindState::~FindState() {
  if (dir_fd >= 0) {
    ::close(dir_fd);
    --held_directories;
  }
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
  std::optional<HostPlace> place = drive_holding(canonical_dir(host_cwd));
  const bool found = place.has_value();
  if (found) {
    current_drive = place->drive;
    cwd_host = std::move(place->parts);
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
    if (cwd_host) cwd_dos = dos_parts(drive, *cwd_host);
  }
  state.current = cwd_dos;
  return state;
}

std::optional<HostServices::Impl::HostPlace> HostServices::Impl::drive_holding(const std::string& host) const {
  std::optional<HostPlace> best;
  for (const auto& [letter, dir] : drives) {
    std::optional<std::vector<std::string>> parts = parts_below(dir, host);
    if (parts && (!best || dir.size() > drives.at(best->drive).size())) best = HostPlace{letter, std::move(*parts)};
  }
  return best;
}

std::optional<std::vector<std::string>> HostServices::Impl::dos_parts(char drive,
                                                                    const std::vector<std::string>& host_parts) {
  std::string dir = drives[drive];
  std::vector<std::string> parts;
  for (const std::string& host : host_parts) {
    std::shared_ptr<const NameTable> table = names.table(dir);
    const NameEntry* entry = table ? table->find_host(host) : nullptr;
    if (entry == nullptr || !is_dir_kind(entry->kind)) return std::nullopt;
    parts.push_back(entry->dos);
    dir = join_host(dir, host);
  }
  return parts;
}

std::optional<DosPath> HostServices::Impl::parse(const char* text) {
  std::optional<DosPath> path =
      resolve_dots(text, current_drive, [this](char d, bool need) { return drive_state(d, need); });
  // A host path typed as it is: read as a DOS path from the current drive's
  // root while that names something, else as the host path it is, in the
  // drive that holds it.
  if (!path || text[0] != '/' || locate(*path, path->parts.size())) return path;
  if (std::optional<DosPath> host = host_reading(*path)) return host;
  return path;
}

std::optional<DosPath> HostServices::Impl::host_reading(const DosPath& typed) {
  // The longest part of the path that exists on the host, from its root.
  std::string host = "/";
  std::size_t known = 0;
  for (; known < typed.parts.size(); ++known) {
    std::optional<NameEntry> entry = find_part(host, host == "/", typed.parts[known]);
    if (!entry || !is_dir_kind(entry->kind) || entry->host == "." || entry->host == "..") break;
    host = join_host(host, entry->host);
  }
  if (known == 0) return std::nullopt;
  std::optional<HostPlace> place = drive_holding(canonical_dir(host));
  if (!place) return std::nullopt;
  std::optional<std::vector<std::string>> parts = dos_parts(place->drive, place->parts);
  if (!parts) return std::nullopt;
  parts->insert(parts->end(), typed.parts.begin() + static_cast<std::ptrdiff_t>(known), typed.parts.end());
  return DosPath{place->drive, std::move(*parts)};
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
  if (!rememberable(name)) return;
  last_presented = Presented{state, PresentedPath(state->dos_dir, name), std::string(state->found_name),
                             state->found_kind, state->follow_links};
}

std::optional<Located> HostServices::Impl::just_presented(const char* text) {
  if (!last_presented || !last_presented->path.matches(text)) return std::nullopt;
  const Presented& p = *last_presented;
  return Located{join_host(p.state->dir, p.host_name), p.host_name, p.kind, p.state->directory_fd()};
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
  raise_descriptor_limit();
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
      if (state.dir_fd < 0 && state.table && held_directories < directory_budget()) {
        state.dir_fd = ::open(state.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (state.dir_fd >= 0) ++held_directories;
      }
      // An entry from a listing is taken as it is now, not followed: one
      // replaced by a link since the listing is not presented. An entry
      // named exactly may be a link to a directory, which is followed.
      const int follow = state.follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
      const int fd = state.directory_fd();
      found = fd >= 0 ? fstatat(fd, e.host.c_str(), &st, follow) == 0
                      : fstatat(AT_FDCWD, join_host(state.dir, e.host).c_str(), &st, follow) == 0;
    }
    // An entry that vanished since the listing is no loss; one that could
    // not be looked at is reported when the search ends.
    if (!found && errno != ENOENT && errno != ENOTDIR) state.unreadable = errno;
    if (!found || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) continue;
    unsigned attributes = entry_attributes(*state.memo, st, host_name, [&] {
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
  if (state.unreadable != 0) {
    record.host_error = state.unreadable;
    return FIND_ACCESS_DENIED;
  }
  return FIND_NO_MORE_FILES;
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
    state->single.push_back(NameEntry{known->host_name, impl_->last_presented->path.name(), known->kind});
    state->follow_links = impl_->last_presented->follow_links;
    record.state = state;
    if (int failed = find_in(*state, record)) return failed;
    impl_->remember(state, record.name);
    return 0;
  }
  std::optional<DosPath> path = impl_->parse(pattern);
  if (!path) return FIND_PATH_NOT_FOUND;
  if (path->parts.empty()) {
    // A root has no entry of its own; the search presents it as a directory
    // so that a listed drive can be walked.
    if (!mask_admits(ATTR_DIRECTORY, mask)) return FIND_NO_MORE_FILES;
    std::optional<Located> root = impl_->locate(*path, 0);
    struct stat st;
    if (!root || !stat_entry(root->host_path, st) || !S_ISDIR(st.st_mode)) return FIND_PATH_NOT_FOUND;
    record.attrib = ATTR_DIRECTORY;
    std::memset(record.name, 0, sizeof record.name);
    record.state = state;
    return 0;
  }
  const std::string& last = path->parts.back();
  DosPath parent{path->drive, {path->parts.begin(), path->parts.end() - 1}};
  state->dos_dir = upper_ascii(format_path(parent));
  std::optional<Located> dir = impl_->locate(parent, parent.parts.size());
  if (!dir || !is_dir_kind(dir->kind)) return FIND_PATH_NOT_FOUND;
  state->dir = dir->host_path;
  if (has_wildcard(last)) {
    state->table = impl_->names.table(state->dir);
    if (state->table == nullptr) {
      record.host_error = errno;
      return errno == ENOENT || errno == ENOTDIR ? FIND_PATH_NOT_FOUND : FIND_ACCESS_DENIED;
    }
    impl_->attribute_memo.make_room_for(state->table->entries().size());
    state->dots = path->parts.size() > 1;
    state->pattern = make_pattern(last);
  } else {
    std::optional<NameEntry> entry = impl_->find_part(state->dir, path->parts.size() == 1, last);
    if (!entry || entry->host == "." || entry->host == "..") return FIND_NO_MORE_FILES;
    state->single.push_back(*entry);
    state->follow_links = true;
  }
  record.state = state;
  if (int failed = find_in(*state, record)) return failed;
  impl_->remember(state, record.name);
  return 0;
}

int HostServices::find_next(FindRecord& record) {
  if (record.state == nullptr) return FIND_NO_MORE_FILES;
  if (int failed = find_in(*record.state, record)) return failed;
  impl_->remember(record.state, record.name);
  return 0;
}

bool HostServices::get_attributes(const char* path, unsigned& attributes) {
  std::optional<Located> at = impl_->locate(path);
  struct stat st;
  if (!at || !stat_entry(at->host_path, st)) return false;
  attributes = entry_attributes(impl_->attribute_memo, st, at->host_name, [&] { return at->host_path; });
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
  const bool dot_name = is_dot_name(at->host_name);

  // The value to store: the file's first value when its bits come back, so
  // a clear-and-restore cycle leaves the extended attribute exactly as it
  // was; a Samba blob with only its attribute word changed, so Samba keeps
  // the rest of what it stored; no value at all for the default bits; else
  // the bits as text.
  const unsigned stored = attributes & kStoredBits;
  std::optional<std::string> current = read_dos_attrib(host);
  auto original = impl_->original_dos_attrib.try_emplace(host, current).first->second;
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
    if ((st.st_mode & S_IWUSR) == 0 && chmod(host.c_str(), writable & 07777) != 0) return false;
    stored_ok = write_dos_attrib(host, wanted);
  }
  if ((final_mode & 07777) != (st.st_mode & 07777) || wanted != current)
    if (chmod(host.c_str(), final_mode & 07777) != 0) return false;
  if (!stored_ok) return false;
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
  // Not blocking on a pipe that replaced the file since it was found.
  const int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // The entry a search has just presented is opened by name in the
  // search's directory, not through a link. (Only root can put a device in
  // its place; a pipe reads as empty without blocking.)
  const int fd = at->dir_fd >= 0 ? ::openat(at->dir_fd, at->host_name.c_str(), flags | O_NOFOLLOW)
                                 : ::open(at->host_path.c_str(), flags);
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

}  // namespace dos
