// Where a ZIP archive ends: its end-of-central-directory record, found from
// the end of the file and checked against the central directory it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zip {

inline constexpr std::string_view kEndSignature = "PK\5\6";
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kMaxComment = 65535;
// A transfer by XMODEM or YMODEM fills the last block with 0x1A (or 0x00);
// a run of one of those bytes up to this long may follow the comment.
inline constexpr std::size_t kMaxPadding = 65536;

// The end record that find_end_record found and checked.
struct EndRecord {
  std::uint64_t position = 0;      // file offset of its signature
  std::uint16_t comment_length = 0;
  std::uint64_t shift = 0;         // bytes before the archive proper (a stub)
  bool zip64 = false;              // a valid ZIP64 locator and end record precede it
  std::uint64_t padding = 0;       // bytes of transfer padding after the comment
};

// Finds the end record of the archive open on fd, which is file_size bytes
// long: the one nearest the end, within the last 22 + 65,535 + 65,536
// bytes, after which a central directory really stands where it says (the
// ZIP64 locator and end record when present), followed by nothing or by
// transfer padding. An archive behind a self-extractor stub is accepted
// whether or not its offsets count the stub. Returns an empty string with
// record filled, or why the file is refused: not a ZIP archive, a corrupt
// or truncated end record, other bytes after it (their number given), an
// earlier record that checks out too and holds this one in its comment (so
// readers cannot agree where the archive ends), a multi-disk archive, a
// read error.
std::string find_end_record(int fd, std::uint64_t file_size, EndRecord& record);

}  // namespace zip
