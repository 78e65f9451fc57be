// An ARJ archive's main header parsed, then rebuilt with a new comment and
// parsed again. The input is a mode byte, a two-byte length (low byte
// first), that many bytes of new comment, then the archive's first bytes.
// Mode bit 0 puts a good CRC on the basic header and bit 1 on each extended
// header, so that mutations reach the checks behind them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <zlib.h>

#include "arj/arj_comment.h"
#include "common/bytes.h"

namespace {

// Writes the CRC-32 of the size bytes at offset right after them, when they
// are all there.
bool put_crc(std::string& bytes, std::size_t offset, std::size_t size) {
  if (offset + size + 4 > bytes.size()) return false;
  auto crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + offset), static_cast<uInt>(size));
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + size + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return true;
}

std::size_t size_at(const std::string& bytes, std::size_t offset) {
  return tools::get16(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t wanted = static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8;
  const std::string_view comment = input.substr(2, wanted);
  std::string head(input.substr(2 + comment.size()));
  if ((mode & 1) != 0 && head.size() >= 4 && put_crc(head, 4, size_at(head, 2)) && (mode & 2) != 0) {
    for (std::size_t at = 4 + size_at(head, 2) + 4; at + 2 <= head.size();) {
      const std::size_t extended = size_at(head, at);
      if (extended == 0 || !put_crc(head, at + 2, extended)) break;
      at += 2 + extended + 4;
    }
  }

  arj::MainHeader header;
  if (!arj::parse_main_header(head, header).empty()) return 0;
  if (header.end > head.size() || header.name.find('\0') != std::string::npos ||
      header.comment.find('\0') != std::string::npos || header.fixed.empty() ||
      static_cast<unsigned char>(header.fixed[0]) != header.fixed.size())
    __builtin_trap();

  std::string rebuilt;
  if (!arj::build_main_header(header, comment, rebuilt).empty()) {
    // Refused only for a zero byte, a header over the size limit, or a byte
    // above 0x7F for an archive in the ANSI code page.
    const bool high_byte = std::any_of(comment.begin(), comment.end(), [](char c) { return (c & 0x80) != 0; });
    if (comment.find('\0') == std::string_view::npos && !(header.ansi_page && high_byte) &&
        header.fixed.size() + header.name.size() + comment.size() + 2 <= arj::kMaxBasicHeader)
      __builtin_trap();
    return 0;
  }
  // The rest of the archive follows the new header unchanged.
  const std::string archive = rebuilt + head.substr(header.end);
  arj::MainHeader again;
  if (!arj::parse_main_header(archive, again).empty()) __builtin_trap();
  if (again.comment != comment || again.name != header.name || again.fixed != header.fixed ||
      again.end != rebuilt.size() || again.ansi_page != header.ansi_page)
    __builtin_trap();
  return 0;
}
