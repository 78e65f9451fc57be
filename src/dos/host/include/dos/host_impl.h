// The inside of HostServices, shared by the files that implement it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/call_count.h"
#include "dos/attribute_memo.h"
#include "dos/attributes.h"
#include "dos/dos_dir.h"
#include "dos/entry_io.h"
#include "dos/file_identity.h"
#include "dos/held_directory.h"
#include "dos/host.h"
#include "dos/name_cache.h"
#include "dos/names.h"
#include "dos/paths.h"
#include "dos/presented.h"
#include "dos/put_back.h"
#include "dos/wildcard.h"

namespace dos {

// What a search presents: files and directories (a link to a directory only
// when a path names it exactly).
inline bool presented(EntryKind kind) { return kind == EntryKind::kFile || kind == EntryKind::kDirectory; }

// The stored bits that a user.DOSATTRIB value holds (none without one).
inline std::optional<unsigned> decoded(const std::optional<std::string>& value) {
  return value ? decode_dos_attrib(*value) : std::nullopt;
}

// The user.DOSATTRIB value of the entry open on entry, or nothing.
inline std::optional<std::string> dos_attrib_value(const EntryForChange& entry) {
  std::optional<std::string> value;
  return entry.read_dos_attrib(value) ? value : std::nullopt;
}

// An entry's DOS attributes from its stat and its stored bits.
inline unsigned attributes_from(const struct stat& st, std::string_view name, std::optional<unsigned> stored) {
  return combine_attributes(S_ISDIR(st.st_mode), (st.st_mode & S_IWUSR) != 0, is_dot_name(name), stored);
}

// An entry's DOS attributes from its stat and, through the memo, the stored
// bits that read_value gives (the user.DOSATTRIB value, or nothing), read
// only when the memo does not hold them.
template <class ReadValue>
unsigned attributes_of(AttributeMemo& memo, const struct stat& st, std::string_view name, ReadValue&& read_value) {
  return attributes_from(st, name, memo.stored_bits(st, [&] { return decoded(read_value()); }));
}

// The same for name in dir_fd.
inline unsigned entry_attributes(AttributeMemo& memo, const struct stat& st, int dir_fd, std::string_view name,
                                 bool follow) {
  return attributes_of(memo, st, name, [&] { return read_dos_attrib_at(dir_fd, name, follow); });
}

// The same for the entry open on entry, named name.
inline unsigned entry_attributes(AttributeMemo& memo, const struct stat& st, const EntryForChange& entry,
                                 std::string_view name) {
  return attributes_of(memo, st, name, [&] { return dos_attrib_value(entry); });
}

// The same for entry index of a listing, through the facts kept beside it.
inline unsigned listed_entry_attributes(AttributeMemo::ListedFacts& facts, std::size_t index, const timespec& now,
                                        const struct stat& st, const EntryForChange& entry, std::string_view name) {
  return attributes_from(st, name, facts.stored_bits(index, st, now, [&] { return decoded(dos_attrib_value(entry)); }));
}

// The host directory that holds a host path's last part ("/" for "/").
std::string parent_host(const std::string& dir);

// A host entry that a DOS path resolves to: the held directory that holds
// it and its name there ("." for the directory itself, as for a drive
// root). follow says whether a link in its place is followed: only for a
// path as typed, never below a directory that a search holds.
struct Located {
  std::shared_ptr<HeldDirectory> dir;
  std::string host_name;
  EntryKind kind = EntryKind::kDirectory;
  bool follow = true;
  std::string host_path() const { return host_name == "." ? dir->host_path() : join_host(dir->host_path(), host_name); }
};

// One search: a snapshot of the names of a directory and where it stands.
// The name table is immutable, so holding it is the snapshot.
struct FindState {
  std::shared_ptr<HeldDirectory> dir;      // the directory searched
  std::shared_ptr<const NameTable> table;  // null for a search with one result
  ListingStamp stamp;                      // what table holds for
  // The call that took or checked the table, and the calls made on this
  // search since (find_next): while no other call came, the table is as
  // current as a check would make it.
  std::uint64_t listed_at = 0;
  std::uint64_t own_calls = 0;
  std::vector<NameEntry> single;           // that one result
  bool dots = false;                       // "." and ".." come before the entries
  // The directory's stat as its listing was taken or checked, a moment
  // before "." is presented: "." is presented with it.
  std::optional<struct stat> listed_self;
  Pattern pattern;
  unsigned mask = 0;
  std::size_t next = 0;  // counts "." and ".." when dots
  int unreadable = 0;    // the host's reason when an entry could not be looked at
  AttributeMemo* memo = nullptr;
  std::shared_ptr<const DosDir> dos_dir;  // the directory's DOS path
  bool follow_links = false;  // a link to a directory is followed: for a path named exactly
  std::string_view found_name;  // the host name of the entry last found, in the table or single
  EntryKind found_kind = EntryKind::kFile;
  FileIdentity found_identity;
  // A search for files (no directory bit in its mask) opens each file it
  // looks at, and keeps the last one found open for what comes next.
  bool open_files = false;
  // For a search of a listing that opens its files: the facts kept beside
  // the listing, and the time the search began, by which a change time
  // read during it counts as settled.
  std::shared_ptr<AttributeMemo::ListedFacts> facts;
  timespec began{};
  // Only directories are presented: what the listing shows to be a
  // regular file is passed over unseen (find_first_directory).
  bool directories_only = false;
  std::optional<EntryForChange> found_entry;
};

class HostFileInHand;

struct HostServices::Impl {
  // cwd_canonical: host_cwd is canonical already (getcwd's answer).
  Impl(std::map<char, std::string> drive_table, const std::string& host_cwd, bool cwd_canonical);

  DriveState drive_state(char drive, bool need_current);
  // Parses text into its path from the root; nothing as resolve_dots says.
  std::optional<DosPath> parse(const char* text);
  // A host path's place among the drives: the drive whose directory holds
  // it (longest match) and the host names of its parts below that.
  struct HostPlace {
    char drive;
    std::vector<std::string> parts;
  };
  std::optional<HostPlace> drive_holding(const std::string& canonical_host) const;
  // The DOS names of a drive's directories given by host names from its
  // root; nothing when one is missing or no directory.
  std::optional<std::vector<std::string>> dos_parts(char drive, const std::vector<std::string>& host_parts);
  // A path typed from the root read as a host path: its longest existing
  // directory prefix placed in the drive that holds it, the rest as typed.
  // Nothing when no drive holds it.
  std::optional<DosPath> host_reading(const DosPath& typed);

  // The directory at the root of a drive, or of the host ('/' as drive).
  std::shared_ptr<HeldDirectory> root_of(char drive);

  // The entry in held directory dir that the typed part names: with a
  // wildcard the first entry it matches in search order ("." and ".." first
  // when not at_root), else the entry whose DOS name it is, else the one
  // whose host name it is in any case. Below a held directory (follow
  // false) a link is no entry. Nothing when no entry fits.
  std::optional<NameEntry> find_part(HeldDirectory& dir, bool at_root, std::string_view part, bool follow);

  // The host entry of the first count parts of path; with allow_new the
  // last of them may be, where links are followed, an entry of any kind
  // that it spells in any case, else a new 8.3 name, spelt in lower case.
  // Resolution
  // starts at the deepest directory of the path that a search holds open,
  // and goes on beneath it; a path with no such directory is taken as
  // typed from its drive's root, links followed.
  // Parts from index beneath_from on are looked up without following a
  // link, wherever resolution starts.
  std::optional<Located> locate(const DosPath& path, std::size_t count, bool allow_new = false,
                                std::size_t beneath_from = SIZE_MAX);
  std::optional<Located> locate(const char* text, bool allow_new = false);

  // The directories that open searches hold, found by their DOS path: what
  // lies below them is reached beneath them.
  void hold(const std::shared_ptr<const FindState>& search);
  std::shared_ptr<const FindState> holder(std::string_view dos_dir);
  // The DOS path of the directory that the first count parts of path name.
  std::shared_ptr<const DosDir> dos_dir(const DosPath& path, std::size_t count);
  DosDirs dos_dirs;

  // The entry a search presented last (presented.h says when it answers).
  void remember(const std::shared_ptr<FindState>& state, const char* name, unsigned attrib);
  struct Presented {
    std::shared_ptr<HeldDirectory> dir;  // the directory searched
    PresentedPath path;                  // its DOS path and the entry's name
    // The host name: in the listing that the search presented it from (kept
    // alive here, so no copy is made of it), else a copy.
    std::shared_ptr<const NameTable> table;
    std::string_view listed_name;
    std::string name_copy;
    std::string_view host_name() const { return table ? listed_name : std::string_view(name_copy); }
    EntryKind kind;
    bool follow_links;  // as the search that presented it did
    FileIdentity identity;
    std::size_t parts_beneath;  // of its DOS path, below the directory reached as typed
    unsigned attrib;            // the attributes the search gave it
    std::uint64_t operation;    // the call of the layer that presented it
    // The file as the search opened it: what the very next call takes in
    // hand.
    std::optional<EntryForChange> entry;
  };
  // Counts the calls of the layer that look at names (Gate::enter is the
  // only way in and counts each), so that a question asked right after a
  // search presented an entry can be told from one asked later.
  CallCount operations;
  // That entry when text is its full DOS path without regard to case.
  std::optional<Located> just_presented(const char* text);
  std::optional<Presented> last_presented;

  std::map<char, std::string> drives;
  std::map<char, std::shared_ptr<HeldDirectory>> roots;
  char current_drive = 'C';
  std::optional<std::vector<std::string>> cwd_host;  // host names below the drive root
  bool cwd_converted = false;
  std::optional<std::vector<std::string>> cwd_dos;
  NameCache names;
  AttributeMemo attribute_memo;
  // The file that the per-file procedure has in hand, while it has one:
  // commands run meanwhile are meant for it.
  HostFileInHand* in_hand = nullptr;
  // Every file in hand, that one included: files whose archivers run side
  // by side, each of which may report on it.
  std::vector<HostFileInHand*> hands;
  // The file in hand of that identity, or null.
  HostFileInHand* hand_of(const FileIdentity& identity) const;
};

}  // namespace dos
