// The textual rules of DOS paths: drive, separators, "." and "..", and the
// current directory of each drive. Pure rules; the parts keep the spelling
// they were typed with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

struct DosPath {
  char drive = 'C';                // upper case
  std::vector<std::string> parts;  // from the root; empty for the root
};

// What a path needs to know of a drive: whether it exists, and (only when
// asked, as working it out may cost) its current directory as parts from the
// root, nothing when it cannot be read.
struct DriveState {
  bool exists = false;
  std::optional<std::vector<std::string>> current;
};
using CurrentDirectory = std::function<DriveState(char drive, bool need_current)>;

// The path from the root that text names: an optional drive letter and
// colon (else current_drive), "\" or "/" as separators (several in a row
// count as one), a path not from the root taken in the current directory of
// its drive (so an empty text is that directory), "." parts dropped, ".."
// removing the part before. Nothing when the drive does not exist, the current directory is needed
// and cannot be read, or ".." climbs above the root.
std::optional<DosPath> resolve_dots(std::string_view text, char current_drive, const CurrentDirectory& current);

// "C:\" for a root, else "C:\PART\PART" with the parts as they are.
std::string format_path(const DosPath& path);

}  // namespace dos
