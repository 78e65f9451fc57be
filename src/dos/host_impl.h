// The inside of HostServices, shared by the files that implement it.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <vector>

#include "dos/attribute_memo.h"
#include "dos/attributes.h"
#include "dos/host.h"
#include "dos/name_cache.h"
#include "dos/names.h"
#include "dos/paths.h"
#include "dos/presented.h"
#include "dos/wildcard.h"

namespace dos {

// The stored bits of user.DOSATTRIB at host_path; nothing when it has no
// value of a known form.
std::optional<unsigned> read_stored_bits(const std::string& host_path);

// An entry's DOS attributes from its stat and, through the memo, its
// extended attribute; make_path() gives its host path, needed only when the
// memo does not hold the value.
template <class MakePath>
unsigned entry_attributes(AttributeMemo& memo, const struct stat& st, std::string_view host_name, MakePath&& make_path) {
  std::optional<unsigned> stored = memo.stored_bits(st, [&] { return read_stored_bits(make_path()); });
  return combine_attributes(S_ISDIR(st.st_mode), (st.st_mode & S_IWUSR) != 0, is_dot_name(host_name), stored);
}

// One search: a snapshot of the names of a directory and where it stands.
// The name table is immutable, so holding it is the snapshot.
struct FindState {
  FindState() = default;
  FindState(const FindState&) = delete;
  FindState& operator=(const FindState&) = delete;
  ~FindState();
  int dir_fd = -1;  // the directory, opened on first use, for stats by name
  // The search that presented the one entry of this one, whose open
  // directory serves this one too.
  std::shared_ptr<const FindState> parent;
  int directory_fd() const { return dir_fd >= 0 ? dir_fd : parent ? parent->dir_fd : -1; }
  std::shared_ptr<const NameTable> table;  // null for a search with one result
  std::vector<NameEntry> single;           // that one result
  std::string dir;                         // the host directory searched
  bool dots = false;                       // "." and ".." come before the entries
  Pattern pattern;
  unsigned mask = 0;
  std::size_t next = 0;  // counts "." and ".." when dots
  int unreadable = 0;    // the host's reason when an entry could not be looked at
  AttributeMemo* memo = nullptr;
  std::string dos_dir;   // the directory's DOS path, upper case, for remember()
  bool follow_links = false;    // a link to a directory is followed: for a path named exactly
  std::string_view found_name;  // the host name of the entry last found, in the table or single
  EntryKind found_kind = EntryKind::kFile;
};

// A host entry that a DOS path resolves to.
struct Located {
  std::string host_path;
  std::string host_name;  // empty for a drive root
  EntryKind kind = EntryKind::kDirectory;
  int dir_fd = -1;  // when known, the open directory that holds host_name
};

struct HostServices::Impl {
  Impl(std::map<char, std::string> drive_table, const std::string& host_cwd);

  DriveState drive_state(char drive, bool need_current);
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
  // Parses text into its path from the root; nothing as resolve_dots says.
  std::optional<DosPath> parse(const char* text);

  // The entry in host directory dir that the typed part names: with a
  // wildcard the first entry it matches in search order ("." and ".." first
  // when not at_root), else the entry whose DOS name it is, else the one
  // whose host name it is in any case. Nothing when no entry fits.
  std::optional<NameEntry> find_part(const std::string& dir, bool at_root, std::string_view part);

  // The host entry of the first count parts of path; with allow_new the
  // last of them may be a new 8.3 name, spelt in lower case.
  std::optional<Located> locate(const DosPath& path, std::size_t count, bool allow_new = false);
  std::optional<Located> locate(const char* text, bool allow_new = false);

  // The entry a search presented last (presented.h says when it answers).
  void remember(const std::shared_ptr<FindState>& state, const char* name);
  struct Presented {
    std::shared_ptr<const FindState> state;  // its dir and open directory
    PresentedPath path;
    std::string host_name;
    EntryKind kind;
    bool follow_links;  // as the search that presented it did
  };
  // That entry when text is its full DOS path without regard to case.
  std::optional<Located> just_presented(const char* text);
  std::optional<Presented> last_presented;

  std::map<char, std::string> drives;
  char current_drive = 'C';
  std::optional<std::vector<std::string>> cwd_host;  // host names below the drive root
  bool cwd_converted = false;
  std::optional<std::vector<std::string>> cwd_dos;
  NameCache names;
  AttributeMemo attribute_memo;
  // The user.DOSATTRIB value (or its absence) that a file had before this
  // process first changed it, by host path, so that putting the same bits
  // back restores the value exactly.
  std::map<std::string, std::optional<std::string>> original_dos_attrib;
};

}  // namespace dos
