// An ARJ archive's main header parsed, then rebuilt with a new comment and
// parsed again. The input is a two-byte length (low byte first), that many
// bytes of new comment, then the archive's first bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "arj/arj_comment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t wanted = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8;
  const std::string_view comment = input.substr(2, wanted);
  const std::string_view head = input.substr(2 + comment.size());

  arj::MainHeader header;
  if (!arj::parse_main_header(head, header).empty()) return 0;
  if (header.end > head.size() || header.name.find('\0') != std::string::npos ||
      header.comment.find('\0') != std::string::npos || header.fixed.empty() ||
      static_cast<unsigned char>(header.fixed[0]) != header.fixed.size())
    __builtin_trap();

  std::string rebuilt;
  if (!arj::build_main_header(header, comment, rebuilt).empty()) {
    // Refused only for a zero byte or a header over the size limit.
    if (comment.find('\0') == std::string_view::npos &&
        header.fixed.size() + header.name.size() + comment.size() + 2 <= arj::kMaxBasicHeader)
      __builtin_trap();
    return 0;
  }
  // The rest of the archive follows the new header unchanged.
  const std::string archive = rebuilt + std::string(head.substr(header.end));
  arj::MainHeader again;
  if (!arj::parse_main_header(archive, again).empty()) __builtin_trap();
  if (again.comment != comment || again.name != header.name || again.fixed != header.fixed ||
      again.end != rebuilt.size())
    __builtin_trap();
  return 0;
}
