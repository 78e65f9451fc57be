#include "pkzip/zip_comment.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.h"
#include "common/file_io.h"

namespace zip {

namespace {

using tools::get16;
using tools::get32;
using tools::get64;

constexpr std::string_view kEndSignature = "PK\5\6";
constexpr std::string_view kLocatorSignature = "PK\6\7";
constexpr std::string_view kEnd64Signature = "PK\6\6";
constexpr std::string_view kDirectorySignature = "PK\1\2";
constexpr std::string_view kLocalSignature = "PK\3\4";
constexpr std::size_t kEndSize = 22;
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

bool signature_at(int fd, std::uint64_t offset, std::string_view signature) {
  std::string found;
  return tools::read_at(fd, offset, signature.size(), found) && found == signature;
}

// The shift that makes the directory end where the next record begins, and
// whose first header (and the local header it points to) are where they
// should be. Empty string when the directory checks out.
std::string check_directory(int fd, const Directory& dir, std::uint64_t& shift) {
  if (dir.multi_disk) return "part of a multi-disk archive";
  const std::string corrupt = "corrupt end record (no central directory where it says)";
  if (dir.offset > dir.end_position || dir.size > dir.end_position - dir.offset) return corrupt;
  shift = dir.end_position - dir.offset - dir.size;
  if (dir.entries == 0) return dir.size == 0 ? "" : corrupt;
  std::string header;
  if (dir.size < kDirectoryHeaderSize || !tools::read_at(fd, dir.offset + shift, kDirectoryHeaderSize, header) ||
      header.compare(0, 4, kDirectorySignature) != 0)
    return corrupt;
  if (get16(bytes(header) + 34) != 0) return "part of a multi-disk archive";
  // The first entry's local header stands before the directory, never in
  // the end record or its comment, which may change.
  std::uint32_t local = get32(bytes(header) + 42);
  if (local != 0xFFFFFFFF &&
      (std::uint64_t{local} + 4 > dir.offset || !signature_at(fd, local + shift, kLocalSignature)))
    return corrupt;
  return "";
}

// Reads the ZIP64 locator before the end record at end_position and the
// ZIP64 end record it points to, found either at its stated offset or, in an
// archive behind a stub whose offsets do not count it, right before the
// locator. Empty string with dir filled when both are valid.
std::string read_zip64(int fd, std::uint64_t locator_position, Directory& dir) {
  const std::string corrupt = "corrupt ZIP64 end record";
  std::string locator;
  if (!tools::read_at(fd, locator_position, kLocatorSize, locator)) return corrupt;
  std::uint64_t stated = get64(bytes(locator) + 8);
  std::uint32_t disks = get32(bytes(locator) + 16);
  std::string record;
  std::uint64_t position = stated;
  auto fits = [&](std::uint64_t at) {
    return at + kEnd64MinSize <= locator_position && tools::read_at(fd, at, kEnd64MinSize, record) &&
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
std::string check_candidate(int fd, std::uint64_t position, const std::string& record, EndRecord& found) {
  const unsigned char* r = bytes(record);
  Directory dir;
  found.zip64 = position >= kLocatorSize && signature_at(fd, position - kLocatorSize, kLocatorSignature);
  if (found.zip64) {
    if (std::string problem = read_zip64(fd, position - kLocatorSize, dir); !problem.empty()) return problem;
  } else {
    dir.multi_disk = get16(r + 4) != 0 || get16(r + 6) != 0;
    dir.entries = get16(r + 10);
    dir.size = get32(r + 12);
    dir.offset = get32(r + 16);
    dir.end_position = position;
  }
  found.position = position;
  found.comment_length = get16(r + 20);
  return check_directory(fd, dir, found.shift);
}

}  // namespace

bool read_comment(int fd, std::string& comment, std::string& error) {
  comment.clear();
  if (tools::read_stream(fd, kMaxComment + 1, 0x1A, comment)) return true;
  error = "cannot read the comment: " + tools::errno_text();
  return false;
}

std::string comment_problem(std::string_view comment) {
  if (comment.size() > kMaxComment) return "comment too long (over 65,535 bytes)";
  if (comment.find(kEndSignature) != std::string_view::npos)
    return "comment holds the end-record signature PK\\5\\6";
  // The length field stands right before the comment, so the two together
  // must not spell the signature either: a comment of 0x4B50 bytes that
  // starts with 5, 6, or one of 0x50nn bytes that starts with K, 5, 6.
  std::string field;
  tools::put_le(field, comment.size(), 2);
  if ((field + std::string(comment.substr(0, 3))).find(kEndSignature) != std::string::npos)
    return "comment and its length field hold the end-record signature PK\\5\\6";
  return "";
}

std::string find_end_record(int fd, std::uint64_t file_size, EndRecord& record) {
  const std::string no_record = "not a ZIP archive (no end record)";
  if (file_size < kEndSize) return no_record;
  std::uint64_t tail_start = file_size - std::min<std::uint64_t>(file_size, kEndSize + kMaxComment);
  std::string tail;
  if (!tools::read_at(fd, tail_start, file_size - tail_start, tail)) return "cannot read: " + tools::errno_text();
  std::string first_problem;
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (tail.compare(i, 4, kEndSignature) != 0) continue;
    EndRecord found;
    std::string problem = check_candidate(fd, tail_start + i, tail.substr(i, kEndSize), found);
    if (problem.empty()) {
      std::uint64_t end = found.position + kEndSize + found.comment_length;
      if (end > file_size) return "truncated end record (its comment runs past the end of the file)";
      if (end < file_size) return std::to_string(file_size - end) + " stray bytes after the end record";
      record = found;
      return "";
    }
    if (first_problem.empty()) first_problem = problem;
  }
  return first_problem.empty() ? no_record : first_problem;
}

std::string replace_comment(int fd, std::string_view comment) {
  if (std::string problem = comment_problem(comment); !problem.empty()) return problem;
  const int access = fcntl(fd, F_GETFL);
  if (access < 0) return "cannot read: " + tools::errno_text();
  if ((access & O_ACCMODE) != O_RDWR) return "cannot write: not open for reading and writing";
  struct stat st;
  if (fstat(fd, &st) != 0) return "cannot read: " + tools::errno_text();
  if (!S_ISREG(st.st_mode)) return "not a ZIP archive (not a regular file)";
  const auto old_size = static_cast<std::uint64_t>(st.st_size);
  EndRecord record;
  if (std::string problem = find_end_record(fd, old_size, record); !problem.empty()) return problem;

  const std::uint64_t field = record.position + kEndSize - 2;
  const std::uint64_t new_size = field + 2 + comment.size();
  std::string old_bytes;
  if (!tools::read_at(fd, field, old_size - field, old_bytes)) return "cannot read: " + tools::errno_text();
  std::string new_bytes;
  tools::put_le(new_bytes, comment.size(), 2);
  new_bytes.append(comment);
  // Readers take the last signature that leads to a directory, so none may
  // start after this record's own: not in its fields, the new length or
  // the new comment.
  std::string fields;
  if (!tools::read_at(fd, record.position + 1, kEndSize - 3, fields)) return "cannot read: " + tools::errno_text();
  if ((fields + new_bytes).find(kEndSignature) != std::string::npos)
    return "comment would form the end-record signature PK\\5\\6 with the end record's fields";
  if (new_size > old_size) {
    // Blocks reserved past the end with the size kept, so that the one write
    // below sets the length, the comment and the size together and a kill
    // between the calls leaves the old archive. posix_fallocate, where that
    // reservation is not supported, grows the file with zeros first.
    const auto grow = static_cast<off_t>(new_size - old_size);
    // A reservation that keeps the size is not held to the file size limit.
    struct rlimit limit;
    int err = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && new_size > limit.rlim_cur
                  ? EFBIG
                  : 0;
    if (err == 0) err = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(old_size), grow) == 0 ? 0 : errno;
    if (err == EOPNOTSUPP || err == ENOSYS) err = posix_fallocate(fd, static_cast<off_t>(old_size), grow);
    if (err != 0) {
      // glibc may have emulated the reservation by writing past the end.
      struct stat now;
      if (fstat(fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) != old_size &&
          ftruncate(fd, static_cast<off_t>(old_size)) != 0)
        return "cannot restore the size: " + tools::errno_text();
      errno = err;
      if (err == ENOSPC || err == EFBIG || err == EDQUOT) return "no room for the new comment: " + tools::errno_text();
      return "cannot make room for the new comment: " + tools::errno_text();
    }
  }
  if (!tools::write_at(fd, field, new_bytes) || ftruncate(fd, static_cast<off_t>(new_size)) != 0 || fsync(fd) != 0) {
    std::string reason = "cannot write: " + tools::errno_text();
    if (!tools::write_at(fd, field, old_bytes) || ftruncate(fd, static_cast<off_t>(old_size)) != 0)
      reason += "; the end record may be damaged";
    return reason;
  }
  return "";
}

}  // namespace zip
