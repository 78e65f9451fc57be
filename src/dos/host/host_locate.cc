// HostServices: from DOS paths to host entries, one part at a time through
// held directories, beneath the directories that searches hold.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/host_impl.h"

namespace dos {

namespace {

// What name in dir_fd is, as the layer sees it: a regular file, a
// directory, or (only when follow) a link to a directory. Nothing for
// anything else and when it does not exist.
std::optional<EntryKind> kind_at(int dir_fd, const std::string& name, bool follow) {
  struct stat st;
  if (!stat_at(dir_fd, name, false, st)) return std::nullopt;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (!S_ISLNK(st.st_mode) || !follow || !stat_at(dir_fd, name, true, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
  return EntryKind::kLinkToDirectory;
}

// The host name of an entry of any kind in dir_fd, a link to a file, a pipe
// or a device included (entries that no name table shows), that name
// spells in some case: its own spelling, all upper case or all lower case,
// else the first in byte order. Nothing when there is none.
std::optional<std::string> any_entry_named(int dir_fd, std::string_view name) {
  struct stat st;
  for (const std::string& spelling : {std::string(name), upper_ascii(name), lower_ascii(name)})
    if (fstatat(dir_fd, spelling.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return spelling;
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string wanted = lower_ascii(name);
  std::optional<std::string> first;
  while (dirent* e = readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry.size() == wanted.size() && !is_scratch_name(entry) && lower_ascii(entry) == wanted &&
        (!first || entry < *first))
      first = std::string(entry);
  }
  closedir(d);
  return first;
}

}  // namespace

std::shared_ptr<HeldDirectory> HostServices::Impl::root_of(char drive) {
  auto it = roots.find(drive);
  if (it != roots.end() && it->second) return it->second;
  const std::string path = drive == '/' ? std::string("/") : drives.at(drive);
  std::shared_ptr<HeldDirectory> root = HeldDirectory::open_typed(path);
  if (root) roots[drive] = root;
  return root;
}

std::optional<NameEntry> HostServices::Impl::find_part(HeldDirectory& dir, bool at_root, std::string_view part,
                                                       bool follow) {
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
    const HeldDirectory::Use fd = dir.use();
    if (!fd) return std::nullopt;
    const std::string upper = upper_ascii(part);
    if (std::optional<EntryKind> kind = kind_at(fd.fd(), upper, follow)) return NameEntry{upper, upper, *kind};
    const std::string lower = lower_ascii(part);
    if (lower != upper)
      if (std::optional<EntryKind> kind = kind_at(fd.fd(), lower, follow)) return NameEntry{lower, upper, *kind};
  }
  std::shared_ptr<const NameTable> table = names.table(dir);
  if (table == nullptr) return std::nullopt;
  const NameEntry* e = table->find(part);
  if (e == nullptr || (!follow && e->kind == EntryKind::kLinkToDirectory)) return std::nullopt;
  return *e;
}

void HostServices::Impl::hold(const std::shared_ptr<const FindState>& search) { search->dos_dir->search = search; }

std::shared_ptr<const FindState> HostServices::Impl::holder(std::string_view dos_dir) {
  std::shared_ptr<const DosDir> dir = dos_dirs.find(dos_dir);
  return dir ? dir->search.lock() : nullptr;
}

std::shared_ptr<const DosDir> HostServices::Impl::dos_dir(const DosPath& path, std::size_t count) {
  std::shared_ptr<const DosDir> dir = dos_dirs.root(path.drive);
  for (std::size_t i = 0; i < count; ++i) dir = dos_dirs.below(dir, upper_ascii(path.parts[i]));
  return dir;
}

void HostServices::Impl::remember(const std::shared_ptr<FindState>& state, const char* name, unsigned attrib) {
  const std::string_view dos_name = name;
  if (!rememberable(dos_name)) return;
  // Put in the place of the one before, field by field: a walk presents its
  // entries one after another from the same directory and listing.
  if (!last_presented)
    last_presented.emplace(Presented{nullptr, PresentedPath(state->dos_dir, dos_name), nullptr, {}, {},
                                     EntryKind::kFile, false, FileIdentity{}, 0, 0, 0, std::nullopt});
  else
    last_presented->path.assign(state->dos_dir, dos_name);
  Presented& p = *last_presented;
  if (p.dir != state->dir) p.dir = state->dir;
  if (p.table != state->table) p.table = state->table;
  if (p.table) {
    p.listed_name = state->found_name;
    p.name_copy.clear();
  } else {
    p.name_copy.assign(state->found_name);
  }
  p.kind = state->found_kind;
  p.follow_links = state->follow_links;
  p.identity = state->found_identity;
  p.parts_beneath = state->follow_links ? 0 : state->dir->depth_beneath() + 1;
  p.attrib = attrib;
  p.operation = operations.now();
  p.entry.reset();
  if (state->found_entry) p.entry.emplace(std::move(*state->found_entry));
  state->found_entry.reset();
}

std::optional<Located> HostServices::Impl::just_presented(const char* text) {
  if (!last_presented || !last_presented->path.matches(text)) return std::nullopt;
  const Presented& p = *last_presented;
  return Located{p.dir, std::string(p.host_name()), p.kind, p.follow_links};
}

std::optional<Located> HostServices::Impl::locate(const DosPath& path, std::size_t count, bool allow_new,
                                                  std::size_t beneath_from) {
  if (drives.count(path.drive) == 0) return std::nullopt;
  // The deepest directory of the path that a search holds: below it,
  // nothing is reached through a link.
  std::shared_ptr<HeldDirectory> start;
  std::size_t depth = 0;  // levels below the drive root
  auto [held_dir, held_depth] = dos_dirs.deepest_held(path.drive, path.parts, count);
  if (held_dir && held_depth > 0)
    if (std::shared_ptr<const FindState> search = held_dir->search.lock()) {
      start = search->dir;
      depth = held_depth;
    }
  const bool follow = start == nullptr;
  if (!start) start = root_of(path.drive);
  if (!start) return std::nullopt;
  Located at{start, ".", EntryKind::kDirectory, follow};
  for (std::size_t i = depth; i < count; ++i) {
    if (at.kind == EntryKind::kFile) return std::nullopt;
    if (at.host_name != ".") {
      at.dir = HeldDirectory::open_below(at.dir, at.host_name, at.follow);
      if (!at.dir) return std::nullopt;
      at.host_name = ".";
    }
    const std::string& part = path.parts[i];
    if (i >= beneath_from) at.follow = false;
    std::optional<NameEntry> entry = find_part(*at.dir, depth == 0, part, at.follow);
    if (!entry) {
      if (!allow_new || i + 1 != count) return std::nullopt;
      // A path as typed names what is there in any case, whatever its kind,
      // before it names a new file.
      if (at.follow)
        if (const HeldDirectory::Use dir = at.dir->use())
          if (std::optional<std::string> host = any_entry_named(dir.fd(), part))
            return Located{at.dir, *host, EntryKind::kFile, at.follow};
      if (!is_short_name(part)) return std::nullopt;
      return Located{at.dir, lower_ascii(part), EntryKind::kFile, at.follow};
    }
    if (entry->host == ".") continue;
    if (entry->host == "..") {
      // Only a wildcard stands for ".." here: the parent is taken as typed.
      if (depth == 0) return std::nullopt;
      --depth;
      at.dir = depth == 0 ? root_of(path.drive) : HeldDirectory::open_typed(parent_host(at.dir->host_path()));
      if (!at.dir) return std::nullopt;
      at.follow = true;
      continue;
    }
    ++depth;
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

}  // namespace dos
