/*
 * Turns a DOS path text into a drive and a list of parts, and such a path back into text. The
 * callback is asked once for the drive's state; a relative text starts from the current directory
 * it gives, any other from the root.
 */
#include "dos/paths.h"

#include "dos/names.h"

namespace dos {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<DosPath> resolve_dots(std::string_view text, char current_drive, const CurrentDirectory& current) {
  DosPath path;
  path.drive = current_drive;
  if (text.size() >= 2 && text[1] == ':' && is_letter(text[0])) {
    path.drive = upper_char(text[0]);
    text.remove_prefix(2);
  }
  const bool relative = text.empty() || !is_separator(text[0]);
  DriveState drive = current(path.drive, relative);
  if (!drive.exists) return std::nullopt;
  if (relative) {
    // An existing drive without a known current directory still serves absolute paths.
    if (!drive.current) return std::nullopt;
    path.parts = std::move(*drive.current);
  }
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string_view part = text.substr(i, end - i);
    i = end;
    // Runs of separators are skipped above, so an empty part means the text has ended.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Stepping above the root fails instead of staying there.
      if (path.parts.empty()) return std::nullopt;
      path.parts.pop_back();
      continue;
    }
    path.parts.emplace_back(part);
  }
  return path;
}

std::string format_path(const DosPath& path) {
  std::string out{path.drive, ':'};
  if (path.parts.empty()) return out + "\\";
  for (const std::string& p : path.parts) out += "\\" + p;
  return out;
}

}  // namespace dos
