#include "pkzip/zip_end_record.h"

#include <algorithm>
#include <optional>

#include "common/bytes.h"
#include "common/file_io.h"

namespace zip {

namespace {

using tools::get16;
using tools::get32;
using tools::get64;

constexpr std::string_view kLocatorSignature = "PK\6\7";
constexpr std::string_view kEnd64Signature = "PK\6\6";
constexpr std::string_view kDirectorySignature = "PK\1\2";
constexpr std::string_view kLocalSignature = "PK\3\4";
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64MinSize = 56;
constexpr std::size_t kDirectoryHeaderSize = 46;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// What the end record (or the ZIP64 end record) says of the central directory.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end_position = 0;  // where the directory must end: the next record's offset
  bool multi_disk = false;
};

bool signature_at(const ArchiveBytes& archive, std::uint64_t offset, std::string_view signature) {
  std::string found;
  return archive.read(offset, signature.size(), found) && found == signature;
}

// The shift that makes the directory end where the next record begins, and
// whose first header (and the local header it points to) are where they
// should be. Empty string when the directory checks out.
std::string check_directory(const ArchiveBytes& archive, const Directory& dir, std::uint64_t& shift) {
  if (dir.multi_disk) return "part of a multi-disk archive";
  const std::string corrupt = "corrupt end record (no central directory where it says)";
  if (dir.offset > dir.end_position || dir.size > dir.end_position - dir.offset) return corrupt;
  shift = dir.end_position - dir.offset - dir.size;
  if (dir.entries == 0) return dir.size == 0 ? "" : corrupt;
  std::string header;
  if (dir.size < kDirectoryHeaderSize || !archive.read(dir.offset + shift, kDirectoryHeaderSize, header) ||
      header.compare(0, 4, kDirectorySignature) != 0)
    return corrupt;
  if (get16(bytes(header) + 34) != 0) return "part of a multi-disk archive";
  // The first entry's local header stands before the directory, never in
  // the end record or its comment, which may change.
  std::uint32_t local = get32(bytes(header) + 42);
  if (local != 0xFFFFFFFF &&
      (std::uint64_t{local} + 4 > dir.offset || !signature_at(archive, local + shift, kLocalSignature)))
    return corrupt;
  return "";
}

// Reads the ZIP64 locator before the end record at end_position and the
// ZIP64 end record it points to, found either at its stated offset or, in an
// archive behind a stub whose offsets do not count it, right before the
// locator. Empty string with dir filled when both are valid.
std::string read_zip64(const ArchiveBytes& archive, std::uint64_t locator_position, Directory& dir) {
  const std::string corrupt = "corrupt ZIP64 end record";
  std::string locator;
  if (!archive.read(locator_position, kLocatorSize, locator)) return corrupt;
  std::uint64_t stated = get64(bytes(locator) + 8);
  std::uint32_t disks = get32(bytes(locator) + 16);
  std::string record;
  std::uint64_t position = stated;
  auto fits = [&](std::uint64_t at) {
    return at <= locator_position && locator_position - at >= kEnd64MinSize && archive.read(at, kEnd64MinSize, record) &&
           record.compare(0, 4, kEnd64Signature) == 0 && at + 12 + get64(bytes(record) + 4) == locator_position;
  };
  if (!fits(position)) {
    if (locator_position < kEnd64MinSize) return corrupt;
    position = locator_position - kEnd64MinSize;
    if (position < stated || !fits(position)) return corrupt;
  }
  const unsigned char* r = bytes(record);
  dir.multi_disk = get32(bytes(locator) + 4) != 0 || disks > 1 || get32(r + 16) != 0 || get32(r + 20) != 0;
  dir.entries = get64(r + 32);
  dir.size = get64(r + 40);
  dir.offset = get64(r + 48);
  dir.end_position = position;
  return "";
}

// Checks one candidate end record at position (its 22 bytes in record).
std::string check_candidate(const ArchiveBytes& archive, std::uint64_t position, const std::string& record, EndRecord& found) {
  const unsigned char* r = bytes(record);
  Directory dir;
  found.zip64 = position >= kLocatorSize && signature_at(archive, position - kLocatorSize, kLocatorSignature);
  if (found.zip64) {
    if (std::string problem = read_zip64(archive, position - kLocatorSize, dir); !problem.empty()) return problem;
  } else {
    dir.multi_disk = get16(r + 4) != 0 || get16(r + 6) != 0;
    dir.entries = get16(r + 10);
    dir.size = get32(r + 12);
    dir.offset = get32(r + 16);
    dir.end_position = position;
  }
  found.position = position;
  found.comment_length = get16(r + 20);
  return check_directory(archive, dir, found.shift);
}

// The last record starts within reach of the end; one that holds it in its
// comment, within a comment's length before it.
constexpr std::uint64_t kReach = kEndSize + kMaxComment + kMaxPadding;

}  // namespace

bool ArchiveBytes::read_tail() {
  tail_start_ = size_ - std::min<std::uint64_t>(size_, kReach + kEndSize + kMaxComment);
  return tools::read_at(fd_, tail_start_, size_ - tail_start_, tail_);
}

bool ArchiveBytes::read(std::uint64_t offset, std::size_t size, std::string& out) const {
  // Compared without sums, which an offset taken from the archive could
  // make wrap round.
  if (offset >= tail_start_ && size <= tail_.size() && offset - tail_start_ <= tail_.size() - size) {
    out.assign(tail_, offset - tail_start_, size);
    return true;
  }
  return tools::read_at(fd_, offset, size, out);
}

std::string find_end_record(int fd, std::uint64_t file_size, EndRecord& record) {
  ArchiveBytes archive(fd, file_size);
  if (!archive.read_tail()) return "cannot read: " + tools::errno_text();
  return find_end_record(archive, record);
}

std::string find_end_record(const ArchiveBytes& archive, EndRecord& record) {
  const std::string no_record = "not a ZIP archive (no end record)";
  const std::uint64_t file_size = archive.file_size();
  if (file_size < kEndSize) return no_record;
  const std::uint64_t tail_start = archive.tail_start();
  const std::string& tail = archive.tail();
  std::optional<EndRecord> last;  // the one nearest the end that checks out
  std::string first_problem;
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    const std::uint64_t position = tail_start + i;
    if (last ? position + kEndSize + kMaxComment <= last->position : position + kReach < file_size) break;
    if (tail.compare(i, 4, kEndSignature) != 0) continue;
    EndRecord found;
    std::string problem = check_candidate(archive, position, tail.substr(i, kEndSize), found);
    if (!problem.empty()) {
      if (first_problem.empty()) first_problem = problem;
    } else if (!last) {
      last = found;
    } else if (found.position + kEndSize + found.comment_length > last->position) {
      return "the old comment holds the end-record signature, so readers cannot agree where the archive ends";
    }
  }
  if (!last) return first_problem.empty() ? no_record : first_problem;
  const std::uint64_t end = last->position + kEndSize + last->comment_length;
  if (end > file_size) return "truncated end record (its comment runs past the end of the file)";
  const std::string_view after = std::string_view(tail).substr(end - tail_start);
  const bool padding = after.size() <= kMaxPadding && (after.find_first_not_of('\x1A') == std::string_view::npos ||
                                                      after.find_first_not_of('\0') == std::string_view::npos);
  if (!padding) return std::to_string(after.size()) + " stray bytes after the end record";
  record = *last;
  record.padding = after.size();
  return "";
}

}  // namespace zip
