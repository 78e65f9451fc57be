// DOS paths resolved against current directories and written out again. The
// input's first byte picks the current drive and, by its bits, which drives
// exist and whether their current directories can be read; the first line
// after it is the path, and the lines after that the current directory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/paths.h"

namespace {

bool is_part(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find_first_of("\\/") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view text = rest.substr(0, rest.find('\n'));
  std::vector<std::string> current;
  for (std::size_t at = text.size() + 1; at < rest.size();) {
    std::size_t end = std::min(rest.find('\n', at), rest.size());
    std::string part(rest.substr(at, end - at));
    at = end + 1;
    if (is_part(part)) current.push_back(part);
  }
  const char current_drive = static_cast<char>('A' + choice % 26);
  const bool unreadable = (choice & 0x80) != 0;

  // Drives whose letter is an odd distance from the current one do not exist.
  int asked_current = 0;
  dos::CurrentDirectory state = [&](char drive, bool need_current) {
    if (drive < 'A' || drive > 'Z') __builtin_trap();
    dos::DriveState s;
    s.exists = (drive - current_drive) % 2 == 0;
    if (need_current) {
      ++asked_current;
      if (!unreadable) s.current = current;
    }
    return s;
  };
  std::optional<dos::DosPath> path = dos::resolve_dots(text, current_drive, state);
  if (asked_current > 1) __builtin_trap();
  if (!path) return 0;
  if (path->drive < 'A' || path->drive > 'Z') __builtin_trap();
  for (const std::string& part : path->parts)
    if (!is_part(part)) __builtin_trap();

  const std::string written = dos::format_path(*path);
  if (written.size() < 3 || written[0] != path->drive || written.compare(1, 2, ":\\") != 0) __builtin_trap();
  // Written out, it is a path from the root and reads back the same.
  asked_current = 0;
  std::optional<dos::DosPath> again = dos::resolve_dots(written, current_drive, state);
  if (!again || again->drive != path->drive || again->parts != path->parts || asked_current != 0) __builtin_trap();
  return 0;
}
