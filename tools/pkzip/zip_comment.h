// The comment of a ZIP archive, replaced in place.
//
// Only the end-of-central-directory record's comment length and comment
// change; the entries and the central directory are never read whole or
// rewritten, so the cost does not grow with the archive's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zip {

inline constexpr std::size_t kMaxComment = 65535;

// Reads a new comment from fd as pkzip -z takes it: up to the end of the
// stream or the first 0x1A byte, bytes kept as they are. Reads at most
// kMaxComment + 1 bytes, so an overlong comment still shows as too long.
// Returns false, with the reason in error, when reading fails.
bool read_comment(int fd, std::string& comment, std::string& error);

// Why comment cannot be stored (longer than kMaxComment, or holding the
// end-record signature PK\5\6, alone or with the length field before it,
// which would mislead every reader); empty when it can.
std::string comment_problem(std::string_view comment);

// The end record that find_end_record found and checked.
struct EndRecord {
  std::uint64_t position = 0;      // file offset of its signature
  std::uint16_t comment_length = 0;
  std::uint64_t shift = 0;         // bytes before the archive proper (a stub)
  bool zip64 = false;              // a valid ZIP64 locator and end record precede it
};

// Finds the end record of the archive open on fd, which is file_size bytes
// long: the one nearest the end, within the last 65,535 + 22 bytes, after
// which a central directory really stands where it says (the ZIP64 locator
// and end record when present). An archive behind a self-extractor stub is
// accepted whether or not its offsets count the stub. Returns an empty
// string with record filled, or why the file is refused: not a ZIP archive,
// a corrupt or truncated end record, bytes after it, a multi-disk archive,
// a read error.
std::string find_end_record(int fd, std::uint64_t file_size, EndRecord& record);

// Replaces the comment of the archive open for reading and writing on fd
// and fits the file's length to it; the file keeps its inode and so its
// owner, mode and extended attributes. The new size is reserved before a
// byte changes. Also refused when the signature PK\5\6 would start in the
// end record's own fields followed by the new length and comment. Returns an
// empty string on success, or why it was refused; the file is then as it
// was.
//
// A kill at any moment leaves the old archive or the new one, but for one
// window when the comment shrinks: between the write and the truncation the
// new end record is followed by the old comment's last bytes (readers take
// the new comment; find_end_record refuses the file as having stray bytes).
std::string replace_comment(int fd, std::string_view comment);

}  // namespace zip
