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

// The i-th candidate of the search (the dots first, where it has them):
// its DOS and host names, whether it is followed and what the listing says
// it is; nothing when the search passes it over without looking.
struct Candidate {
  std::string_view name;
  std::string_view host_name;
  bool follow;
  EntryKind listed_kind;
};

std::optional<Candidate> candidate(const FindState& state, std::size_t i, std::size_t dot_count) {
  if (i < dot_count) {
    // "." and ".." are directories: a search without the directory bit
    // never presents them, so need not look at them.
    if ((state.mask & ATTR_DIRECTORY) == 0) return std::nullopt;
    const std::string_view dots = i == 0 ? "." : "..";
    return Candidate{dots, dots, false, EntryKind::kDirectory};
  }
  const NameEntry& e = state.table ? state.table->entries()[i - dot_count] : state.single[i - dot_count];
  // A search presents files and directories; a link to a directory only
  // when it was named exactly; one for directories only never looks at
  // what its listing shows to be a file.
  if (state.table && (!presented(e.kind) || (state.directories_only && e.kind == EntryKind::kFile)))
    return std::nullopt;
  if (state.table && !pattern_matches(state.pattern, e.dos)) return std::nullopt;
  return Candidate{e.dos, e.host, state.follow_links, e.kind};
}

// Looks at the candidate by name in the held directory open on fd, as it
// is now (a file opened, where the search opens files), into st; false
// when it is not there to present (errno says why).
bool look_at(FindState& state, int fd, const Candidate& c, struct stat& st) {
  state.found_entry.reset();
  if (fd < 0) return false;
  if (c.host_name == "." && state.listed_self) {
    st = *state.listed_self;
    state.listed_self.reset();
    return true;
  }
  if (!state.open_files || c.listed_kind != EntryKind::kFile) return stat_at(fd, c.host_name, c.follow, st);
  if (std::optional<EntryForChange> opened = EntryForChange::open_file(fd, c.host_name, c.follow, st))
    state.found_entry.emplace(std::move(*opened));
  if (state.found_entry) return true;
  // Not readable, or leased by another process (whose lease the open began
  // to break): looked at by name, and presented, so that taking it says why
  // not; a link or no regular file: passed over.
  if (errno == EACCES || errno == EWOULDBLOCK) return stat_at(fd, c.host_name, c.follow, st);
  if (errno == ELOOP) errno = ENOENT;
  return false;
}

int find_in(FindState& state, FindRecord& record) {
  const std::size_t dot_count = state.dots ? 2 : 0;
  const std::size_t total = dot_count + (state.table ? state.table->entries().size() : state.single.size());
  while (state.next < total) {
    const std::size_t i = state.next++;
    const std::optional<Candidate> c = candidate(state, i, dot_count);
    if (!c) continue;
    // Each entry is looked at by name in the held directory, as it is now:
    // one replaced by a link since the listing is not presented.
    const HeldDirectory::Use dir = state.dir->use();
    const int fd = dir.fd();
    struct stat st;
    const bool found = look_at(state, fd, *c, st);
    // An entry that vanished since the listing is no loss; one that could
    // not be looked at is reported when the search ends.
    if (!found && errno != ENOENT && errno != ENOTDIR) state.unreadable = errno;
    if (!found || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) continue;
    if (state.directories_only && !S_ISDIR(st.st_mode)) continue;
    const EntryForChange* opened = state.found_entry ? &*state.found_entry : nullptr;
    const unsigned attributes =
        !opened      ? entry_attributes(*state.memo, st, fd, c->host_name, c->follow)
        : state.facts ? listed_entry_attributes(*state.facts, i - dot_count, state.began, st, *opened, c->host_name)
                      : entry_attributes(*state.memo, st, *opened, c->host_name);
    if (!mask_admits(attributes, state.mask)) continue;
    record.attrib = attributes;
    set_name(record, c->name);
    state.found_name = c->host_name;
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

// A search is one pipeline: each shortcut is a step that answers, or finds
// the directory searched, by a rule stated beside it; the rest resolves the
// path; then the directory is opened and its entries listed or looked up.
struct HostServices::Search {
  Search(Impl& layer_, const char* pattern_, unsigned mask_, bool directories_only_, FindRecord& record_)
      : layer(layer_), pattern(pattern_), mask(mask_), directories_only(directories_only_), record(record_) {}

  Impl& layer;
  const char* pattern;
  unsigned mask;
  bool directories_only;
  FindRecord& record;
  std::shared_ptr<FindState> state;
  std::optional<Located> dir;              // the directory searched, once known
  std::shared_ptr<const FindState> holder;  // a search that holds it already
  std::string last;                         // the last part of the pattern
  std::size_t parts = 0;                    // the pattern's parts, its drive's root none

  // Asked about the entry that the call just before presented, the search
  // gives what that call found: nothing can have been learnt since.
  std::optional<int> the_entry_presented_just_before() {
    if (!layer.last_presented || !layer.operations.right_after(layer.last_presented->operation) ||
        !layer.last_presented->path.matches(pattern))
      return std::nullopt;
    const Impl::Presented& p = *layer.last_presented;
    if (!mask_admits(p.attrib, mask) || (directories_only && (p.attrib & ATTR_DIRECTORY) == 0))
      return FIND_NO_MORE_FILES;
    auto answer = std::make_shared<FindState>();
    answer->dir = p.dir;
    answer->dos_dir = p.path.dir();
    answer->follow_links = p.follow_links;
    record.attrib = p.attrib;
    set_name(record, p.path.name());
    record.state = answer;
    layer.last_presented->operation = layer.operations.now();
    return 0;
  }

  // The entry a search has just presented, asked about by its full path:
  // looked at again, in the directory that presented it.
  std::optional<int> the_entry_just_presented() {
    std::optional<Located> known = layer.just_presented(pattern);
    if (!known) return std::nullopt;
    const Impl::Presented& p = *layer.last_presented;
    state->dir = known->dir;
    state->dos_dir = p.path.dir();
    state->single.push_back(NameEntry{known->host_name, p.path.name(), known->kind});
    state->follow_links = known->follow;
    return finish();
  }

  // A wildcard search in a directory named by its full DOS path, as the
  // walk names them, is told without taking the path apart: the directory
  // is one that a search holds already, or the entry just presented (the
  // walk goes down into it). Its cost does not grow with the depth more
  // than its length does.
  void a_directory_known_by_its_dos_path() {
    const std::string_view text = pattern;
    const std::size_t cut = text.rfind('\\');
    if (cut == std::string_view::npos) return;
    const std::string_view dir_text = text.substr(0, cut == 2 ? 3 : cut);
    const std::string_view typed_last = text.substr(cut + 1);
    if (typed_last.empty() || typed_last[0] == '.' || !has_wildcard(typed_last) ||
        typed_last.find('/') != std::string_view::npos)
      return;
    if (std::shared_ptr<const DosDir> at = layer.dos_dirs.find(dir_text)) {
      holder = at->search.lock();
      if (holder) {
        dir = Located{holder->dir, ".", EntryKind::kDirectory, false};
        state->dos_dir = at;
      }
    }
    if (!dir && layer.last_presented && layer.last_presented->kind != EntryKind::kFile) {
      const Impl::Presented& p = *layer.last_presented;
      if (p.path.dir()->is_entry(dir_text, p.path.name())) {
        dir = Located{p.dir, std::string(p.host_name()), p.kind, p.follow_links};
        state->dos_dir = layer.dos_dirs.below(p.path.dir(), p.path.name());
      }
    }
    if (dir) {
      last = typed_last;
      parts = state->dos_dir->depth() + 1;
    }
  }

  // Else the path is taken apart: its directory is one that a search holds,
  // the entry just presented, or resolved part by part. A drive's root has
  // no entry of its own; the search presents it as a directory, so that a
  // listed drive can be walked.
  std::optional<int> the_directory_resolved() {
    std::optional<DosPath> path = layer.parse(pattern);
    if (!path) return FIND_PATH_NOT_FOUND;
    if (path->parts.empty()) {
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
    return std::nullopt;
  }

  // The directory searched, held open (beneath the one it was found in).
  std::optional<int> open_the_directory() {
    if (!dir || dir->kind == EntryKind::kFile) return FIND_PATH_NOT_FOUND;
    state->follow_links = dir->follow;
    if (dir->host_name == ".") {
      state->dir = dir->dir;
      return std::nullopt;
    }
    state->dir = HeldDirectory::open_below(dir->dir, dir->host_name, dir->follow);
    if (state->dir) return std::nullopt;
    record.host_error = errno;
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? FIND_PATH_NOT_FOUND : FIND_ACCESS_DENIED;
  }

  // A wildcard lists the directory (the listing of a search that holds it
  // shared), never following its entries; a name is looked up alone.
  std::optional<int> list_or_look_up() {
    if (!has_wildcard(last)) {
      std::optional<NameEntry> entry = layer.find_part(*state->dir, parts == 1, last, state->follow_links);
      if (!entry || entry->host == "." || entry->host == "..") return FIND_NO_MORE_FILES;
      state->single.push_back(*entry);
      return std::nullopt;
    }
    // A walk's file pass right after its subdirectory pass of the same
    // directory, with no other call between, takes that pass's table as it
    // is: nothing can have been learnt since it was taken or checked.
    const bool held_here = holder && holder->dir == state->dir;
    const bool holder_current = held_here && holder->table && holder->stamp.settled && (mask & ATTR_DIRECTORY) == 0 &&
                                layer.operations.now() == holder->listed_at + holder->own_calls + 1;
    struct stat listed;
    if (holder_current) {
      state->table = holder->table;
      state->stamp = holder->stamp;
    } else {
      state->table = held_here ? layer.names.table(*state->dir, &state->stamp, holder->table, holder->stamp, &listed)
                               : layer.names.table(*state->dir, &state->stamp, nullptr, {}, &listed);
    }
    state->listed_at = layer.operations.now();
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
    if (state->dots && !holder_current) state->listed_self = listed;
    state->pattern = make_pattern(last);
    state->follow_links = false;
    return std::nullopt;
  }

  // The first entry, remembered as the one presented.
  int finish() {
    record.state = state;
    if (int failed = find_in(*state, record)) return failed;
    layer.remember(state, record.name, record.attrib);
    return 0;
  }
};

int HostServices::find(const char* pattern, unsigned mask, bool directories_only, FindRecord& record) {
  Impl& layer = gate_.enter();
  Search search(layer, pattern, mask, directories_only, record);
  if (std::optional<int> answer = search.the_entry_presented_just_before()) return *answer;
  search.state = std::make_shared<FindState>();
  search.state->mask = mask;
  search.state->memo = &layer.attribute_memo;
  search.state->open_files = (mask & ATTR_DIRECTORY) == 0;
  search.state->directories_only = directories_only;
  if (std::optional<int> answer = search.the_entry_just_presented()) return *answer;
  search.a_directory_known_by_its_dos_path();
  if (!search.dir)
    if (std::optional<int> answer = search.the_directory_resolved()) return *answer;
  if (std::optional<int> failed = search.open_the_directory()) return *failed;
  if (std::optional<int> failed = search.list_or_look_up()) return *failed;
  return search.finish();
}

int HostServices::find_next(FindRecord& record) {
  Impl& layer = gate_.enter();
  if (record.state == nullptr) return FIND_NO_MORE_FILES;
  ++record.state->own_calls;
  if (int failed = find_in(*record.state, record)) return failed;
  layer.remember(record.state, record.name, record.attrib);
  return 0;
}

}  // namespace dos
