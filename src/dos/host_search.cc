// HostServices: find_first and find_next over snapshots of held
// directories.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "dos/host_impl.h"

namespace dos {

namespace {

// The record's name, zero-terminated and cut to its 12 characters.
void set_name(FindRecord& record, std::string_view name) {
  std::memset(record.name, 0, sizeof record.name);
  std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
}

int find_in(FindState& state, FindRecord& record) {
  const std::size_t dot_count = state.dots ? 2 : 0;
  const std::size_t total = dot_count + (state.table ? state.table->entries().size() : state.single.size());
  while (state.next < total) {
    const std::size_t i = state.next++;
    std::string_view name;
    std::string_view host_name;
    bool follow = state.follow_links;
    EntryKind listed_kind = EntryKind::kDirectory;
    if (i < dot_count) {
      // "." and ".." are directories: a search without the directory bit
      // never presents them, so need not look at them.
      if ((state.mask & ATTR_DIRECTORY) == 0) continue;
      name = i == 0 ? "." : "..";
      host_name = name;
      follow = false;
    } else {
      const NameEntry& e = state.table ? state.table->entries()[i - dot_count] : state.single[i - dot_count];
      // A search presents files and directories; a link to a directory only
      // when it was named exactly; one for directories only never looks at
      // what its listing shows to be a file.
      if (state.table && (!presented(e.kind) || (state.directories_only && e.kind == EntryKind::kFile))) continue;
      name = e.dos;
      host_name = e.host;
      listed_kind = e.kind;
      if (state.table && !pattern_matches(state.pattern, name)) continue;
    }
    // Each entry is looked at by name in the held directory, as it is now:
    // one replaced by a link since the listing is not presented.
    const HeldDirectory::Use dir = state.dir->use();
    const int fd = dir.fd();
    struct stat st;
    state.found_entry.reset();
    bool found = false;
    if (fd >= 0 && state.open_files && listed_kind == EntryKind::kFile) {
      if (std::optional<EntryForChange> opened = EntryForChange::open_file(fd, host_name, follow, st))
        state.found_entry.emplace(std::move(*opened));
      found = state.found_entry.has_value();
      // Not readable, or leased by another process (whose lease the open
      // began to break): looked at by name, and presented, so that taking
      // it says why not; a link or no regular file: passed over.
      if (!found && (errno == EACCES || errno == EWOULDBLOCK)) found = stat_at(fd, host_name, follow, st);
      else if (!found && errno == ELOOP) errno = ENOENT;
    } else {
      found = fd >= 0 && stat_at(fd, host_name, follow, st);
    }
    // An entry that vanished since the listing is no loss; one that could
    // not be looked at is reported when the search ends.
    if (!found && errno != ENOENT && errno != ENOTDIR) state.unreadable = errno;
    if (!found || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) continue;
    if (state.directories_only && !S_ISDIR(st.st_mode)) continue;
    const EntryForChange* opened = state.found_entry ? &*state.found_entry : nullptr;
    const unsigned attributes =
        !opened      ? entry_attributes(*state.memo, st, fd, host_name, follow)
        : state.facts ? listed_entry_attributes(*state.facts, i - dot_count, state.began, st, *opened, host_name)
                      : entry_attributes(*state.memo, st, *opened, host_name);
    if (!mask_admits(attributes, state.mask)) continue;
    record.attrib = attributes;
    set_name(record, name);
    state.found_name = host_name;
    state.found_kind = S_ISDIR(st.st_mode) ? EntryKind::kDirectory : EntryKind::kFile;
    state.found_identity = identity_of(st);
    return 0;
  }
  state.found_entry.reset();
  if (state.unreadable != 0) {
    record.host_error = state.unreadable;
    return FIND_ACCESS_DENIED;
  }
  return FIND_NO_MORE_FILES;
}

}  // namespace

int HostServices::find_first(const char* pattern, unsigned mask, FindRecord& record) {
  return find(pattern, mask, false, record);
}

int HostServices::find_first_directory(const char* pattern, unsigned mask, FindRecord& record) {
  return find(pattern, mask, true, record);
}

int HostServices::find(const char* pattern, unsigned mask, bool directories_only, FindRecord& record) {
  Impl& layer = gate_.enter();
  const std::uint64_t operation = layer.operations;
  // Asked about the entry that the call just before presented, the search
  // gives what that call found: nothing can have been learnt since.
  if (layer.last_presented && layer.last_presented->operation + 1 == operation &&
      layer.last_presented->path.matches(pattern)) {
    const Impl::Presented& p = *layer.last_presented;
    if (!mask_admits(p.attrib, mask) || (directories_only && (p.attrib & ATTR_DIRECTORY) == 0))
      return FIND_NO_MORE_FILES;
    auto state = std::make_shared<FindState>();
    state->dir = p.dir;
    state->dos_dir = p.path.dir();
    state->follow_links = p.follow_links;
    record.attrib = p.attrib;
    set_name(record, p.path.name());
    record.state = state;
    layer.last_presented->operation = operation;
    return 0;
  }
  auto state = std::make_shared<FindState>();
  state->mask = mask;
  state->memo = &layer.attribute_memo;
  state->open_files = (mask & ATTR_DIRECTORY) == 0;
  state->directories_only = directories_only;
  // The entry a search has just presented, asked about by its full path.
  if (std::optional<Located> known = layer.just_presented(pattern)) {
    const Impl::Presented& p = *layer.last_presented;
    state->dir = known->dir;
    state->dos_dir = p.path.dir();
    state->single.push_back(NameEntry{known->host_name, p.path.name(), known->kind});
    state->follow_links = known->follow;
    record.state = state;
    if (int failed = find_in(*state, record)) return failed;
    layer.remember(state, record.name, record.attrib);
    return 0;
  }
  // The directory searched: one that a search holds already, the entry just
  // presented (the walk goes down into it), else resolved. A wildcard search
  // in a directory named by its full DOS path, as the walk names them, is
  // told without taking the path apart: its cost does not grow with the
  // depth more than its length does.
  std::optional<Located> dir;
  std::shared_ptr<const FindState> holder;  // the search that holds the directory already
  std::string last;
  const std::string_view text = pattern;
  std::string_view typed_last;
  if (const std::size_t cut = text.rfind('\\'); cut != std::string_view::npos) {
    const std::string_view dir_text = text.substr(0, cut == 2 ? 3 : cut);
    typed_last = text.substr(cut + 1);
    if (typed_last.empty() || typed_last[0] == '.' || !has_wildcard(typed_last) ||
        typed_last.find('/') != std::string_view::npos) {
      typed_last = {};
    } else if (std::shared_ptr<const DosDir> at = layer.dos_dirs.find(dir_text)) {
      holder = at->search.lock();
      if (holder) {
        dir = Located{holder->dir, ".", EntryKind::kDirectory, false};
        state->dos_dir = at;
      }
    }
    if (!typed_last.empty() && !dir && layer.last_presented && layer.last_presented->kind != EntryKind::kFile) {
      const Impl::Presented& p = *layer.last_presented;
      const DosDir& searched = *p.path.dir();
      if (searched.is_entry(dir_text, p.path.name())) {
        dir = Located{p.dir, std::string(p.host_name()), p.kind, p.follow_links};
        state->dos_dir = layer.dos_dirs.below(p.path.dir(), p.path.name());
      }
    }
  }
  std::size_t parts = 0;
  if (dir) {
    last = typed_last;
    parts = state->dos_dir->depth() + 1;
  } else {
    std::optional<DosPath> path = layer.parse(pattern);
    if (!path) return FIND_PATH_NOT_FOUND;
    if (path->parts.empty()) {
      // A root has no entry of its own; the search presents it as a directory
      // so that a listed drive can be walked.
      if (!mask_admits(ATTR_DIRECTORY, mask)) return FIND_NO_MORE_FILES;
      std::shared_ptr<HeldDirectory> root = layer.root_of(path->drive);
      if (!root || !root->use()) return FIND_PATH_NOT_FOUND;
      record.attrib = ATTR_DIRECTORY;
      set_name(record, "");
      record.state = state;
      return 0;
    }
    last = path->parts.back();
    parts = path->parts.size();
    state->dos_dir = layer.dos_dir(*path, parts - 1);
    const std::string dos_dir = state->dos_dir->text();
    if ((holder = layer.holder(dos_dir))) dir = Located{holder->dir, ".", EntryKind::kDirectory, false};
    if (!dir) dir = layer.just_presented(dos_dir.c_str());
    if (!dir) dir = layer.locate(*path, parts - 1);
  }
  if (!dir || dir->kind == EntryKind::kFile) return FIND_PATH_NOT_FOUND;
  state->follow_links = dir->follow;
  if (dir->host_name == ".") {
    state->dir = dir->dir;
  } else {
    state->dir = HeldDirectory::open_below(dir->dir, dir->host_name, dir->follow);
    if (!state->dir) {
      record.host_error = errno;
      return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? FIND_PATH_NOT_FOUND : FIND_ACCESS_DENIED;
    }
  }
  if (has_wildcard(last)) {
    state->table = holder && holder->dir == state->dir
                       ? layer.names.table(*state->dir, &state->stamp, holder->table, holder->stamp)
                       : layer.names.table(*state->dir, &state->stamp);
    if (state->table == nullptr) {
      record.host_error = errno;
      return errno == ENOENT || errno == ENOTDIR ? FIND_PATH_NOT_FOUND : FIND_ACCESS_DENIED;
    }
    layer.attribute_memo.make_room_for(state->table->entries().size());
    if (state->open_files) {
      state->facts = layer.attribute_memo.listed_facts(state->table, state->table->entries().size());
      state->began = time_now();
    }
    layer.hold(state);
    state->dots = parts > 1;
    state->pattern = make_pattern(last);
    // Entries of a listing are never followed.
    state->follow_links = false;
  } else {
    std::optional<NameEntry> entry =
        layer.find_part(*state->dir, parts == 1, last, state->follow_links);
    if (!entry || entry->host == "." || entry->host == "..") return FIND_NO_MORE_FILES;
    state->single.push_back(*entry);
  }
  record.state = state;
  if (int failed = find_in(*state, record)) return failed;
  layer.remember(state, record.name, record.attrib);
  return 0;
}

int HostServices::find_next(FindRecord& record) {
  Impl& layer = gate_.enter();
  if (record.state == nullptr) return FIND_NO_MORE_FILES;
  if (int failed = find_in(*record.state, record)) return failed;
  layer.remember(record.state, record.name, record.attrib);
  return 0;
}

}  // namespace dos
