// HostServices: drives, paths, searches, attributes, files and time stamps
// over the host file system.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/attributes.h"
#include "dos/drive_table.h"
#include "dos/host_impl.h"

namespace dos {

namespace {

std::string without_trailing_slash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// A host directory without a trailing slash ("/" stays), symbolic links
// resolved when it exists, so that it compares with getcwd's answer. One
// that is canonical_cwd (a canonical path, as getcwd gives) or an ancestor
// of it, spelt as there, is canonical too and costs no look-up; any other
// goes through realpath, which reads every part as a link.
std::string canonical_dir(const std::string& dir, const std::string& canonical_cwd = std::string()) {
  std::string trimmed = without_trailing_slash(dir);
  if (!canonical_cwd.empty() && canonical_cwd.starts_with(trimmed) &&
      (canonical_cwd.size() == trimmed.size() || canonical_cwd[trimmed.size()] == '/' || trimmed == "/"))
    return trimmed;
  char resolved[PATH_MAX];
  return without_trailing_slash(realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir);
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

// A walk holds a descriptor for each level of depth: allow as many as the
// system lets this process have. Once: an archiver that stays for the run
// sets its services up for every archive.
void raise_descriptor_limit() {
  static bool raised = false;
  if (raised) return;
  raised = true;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

std::string parent_host(const std::string& dir) {
  std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

HostServices::Impl::Impl(std::map<char, std::string> drive_table, const std::string& host_cwd, bool cwd_canonical)
    : drives(std::move(drive_table)) {
  const std::string cwd = cwd_canonical ? without_trailing_slash(host_cwd) : canonical_dir(host_cwd);
  for (auto& [letter, dir] : drives) dir = canonical_dir(dir, cwd);
  // The current drive holds the host's current directory, longest match;
  // when none does, it is C: (or the first drive) and its current directory
  // cannot be read, so relative paths fail rather than guess.
  std::optional<HostPlace> place = drive_holding(cwd);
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
  std::shared_ptr<HeldDirectory> dir = root_of(drive);
  std::vector<std::string> parts;
  for (const std::string& host : host_parts) {
    std::shared_ptr<const NameTable> table = dir ? names.table(*dir) : nullptr;
    const NameEntry* entry = table ? table->find_host(host) : nullptr;
    if (entry == nullptr || entry->kind == EntryKind::kFile) return std::nullopt;
    parts.push_back(entry->dos);
    dir = HeldDirectory::open_below(dir, entry->host, true);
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
  std::shared_ptr<HeldDirectory> dir = root_of('/');
  if (!dir) return std::nullopt;
  std::size_t known = 0;
  for (; known < typed.parts.size(); ++known) {
    std::optional<NameEntry> entry = find_part(*dir, known == 0, typed.parts[known], true);
    if (!entry || entry->kind == EntryKind::kFile || entry->host == "." || entry->host == "..") break;
    std::shared_ptr<HeldDirectory> next = HeldDirectory::open_below(dir, entry->host, true);
    if (!next) break;
    dir = next;
  }
  if (known == 0) return std::nullopt;
  std::optional<HostPlace> place = drive_holding(canonical_dir(dir->host_path()));
  if (!place) return std::nullopt;
  std::optional<std::vector<std::string>> parts = dos_parts(place->drive, place->parts);
  if (!parts) return std::nullopt;
  parts->insert(parts->end(), typed.parts.begin() + static_cast<std::ptrdiff_t>(known), typed.parts.end());
  return DosPath{place->drive, std::move(*parts)};
}

HostServices::HostServices(std::map<char, std::string> drives, std::string host_cwd)
    : gate_(std::make_unique<Impl>(std::move(drives), host_cwd, false)) {}

HostServices::HostServices(std::map<char, std::string> drives, std::string host_cwd, CanonicalCwd)
    : gate_(std::make_unique<Impl>(std::move(drives), host_cwd, true)) {}

HostServices::~HostServices() = default;

HostServices::Gate::Gate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HostServices::Gate::~Gate() = default;

HostServices::Impl& HostServices::Gate::enter() {
  impl_->operations.next();
  return *impl_;
}

std::unique_ptr<HostServices> HostServices::from_environment(std::string* problem) {
  raise_descriptor_limit();
  char cwd[PATH_MAX];
  std::string host_cwd = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  DriveTable table = read_drive_table(std::getenv("ZELVO_DRIVES"));
  if (problem != nullptr) *problem = table.problem;
  // getcwd's answer has no link, "." or ".." in it.
  return std::unique_ptr<HostServices>(new HostServices(std::move(table.drives), host_cwd, CanonicalCwd{}));
}

std::uint64_t HostServices::directory_listings() const { return gate_.look().names.listings(); }

std::optional<std::string> HostServices::host_path(const char* path, bool allow_new) {
  Impl& layer = gate_.enter();
  std::optional<Located> at = layer.locate(path, allow_new);
  if (!at) return std::nullopt;
  return at->host_path();
}

bool HostServices::current_directory_unreadable(const char* path) {
  bool unreadable = false;
  Impl& layer = gate_.enter();
  resolve_dots(path, layer.current_drive, [&](char drive, bool need_current) {
    DriveState state = layer.drive_state(drive, need_current);
    unreadable = need_current && state.exists && !state.current;
    return state;
  });
  return unreadable;
}

bool HostServices::full_path(char* dest, const char* path, std::size_t limit) {
  Impl& layer = gate_.enter();
  std::optional<DosPath> parsed = layer.parse(path);
  if (!parsed) return false;
  // Each part that names an entry is shown by its DOS name; a wildcard part
  // stays as typed (and stands for its first match below it); once a part
  // names nothing, it and the rest stay as typed, in upper case.
  std::shared_ptr<HeldDirectory> dir = layer.root_of(parsed->drive);
  std::size_t depth = 0;
  bool resolving = dir != nullptr;
  for (std::string& part : parsed->parts) {
    std::optional<NameEntry> entry;
    if (resolving) entry = layer.find_part(*dir, depth == 0, part, true);
    if (!entry || entry->kind == EntryKind::kFile) resolving = false;
    if (!has_wildcard(part) && entry) part = entry->dos;
    else part = upper_ascii(part);
    if (!entry) continue;
    if (entry->host == "..") {
      // Only a wildcard can stand for ".."; climbing above the root fails.
      if (depth == 0) return false;
      --depth;
      dir = depth == 0 ? layer.root_of(parsed->drive) : HeldDirectory::open_typed(parent_host(dir->host_path()));
    } else if (entry->host != ".") {
      ++depth;
      if (resolving) dir = HeldDirectory::open_below(dir, entry->host, true);
    }
    if (!dir) resolving = false;
  }
  std::string text = format_path(*parsed);
  if (text.size() + 1 > limit) return false;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace dos
