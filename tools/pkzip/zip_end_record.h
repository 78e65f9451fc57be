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

// An archive's bytes as the end record's checks read them: its tail, read
// once, which holds every byte that the last end record, a record holding
// it in its comment and any padding can take; a read that falls inside it
// is answered from it, any other from the file.
class ArchiveBytes {
 public:
  // The archive open on fd, file_size bytes long; nothing read yet.
  ArchiveBytes(int fd, std::uint64_t file_size) : fd_(fd), size_(file_size) {}
  // Reads the tail. False, with errno, when it cannot be read.
  bool read_tail();
  // Exactly size bytes at offset into out; false, with errno, on failure.
  bool read(std::uint64_t offset, std::size_t size, std::string& out) const;
  std::uint64_t file_size() const { return size_; }
  std::uint64_t tail_start() const { return tail_start_; }
  const std::string& tail() const { return tail_; }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t tail_start_ = 0;
  std::string tail_;
};

// Finds the end record of the archive whose tail archive has read: the one nearest the end, within the last 22 + 65,535 + 65,536
// bytes, after which a central directory really stands where it says (the
// ZIP64 locator and end record when present), followed by nothing or by
// transfer padding. An archive behind a self-extractor stub is accepted
// whether or not its offsets count the stub. Returns an empty string with
// record filled, or why the file is refused: not a ZIP archive, a corrupt
// or truncated end record, other bytes after it (their number given), an
// earlier record that checks out too and holds this one in its comment (so
// readers cannot agree where the archive ends), a multi-disk archive, a
// read error.
std::string find_end_record(const ArchiveBytes& archive, EndRecord& record);
// The same for the archive open on fd, file_size bytes long.
std::string find_end_record(int fd, std::uint64_t file_size, EndRecord& record);

}  // namespace zip
