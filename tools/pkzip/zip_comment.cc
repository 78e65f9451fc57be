#include "pkzip/zip_comment.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/bytes.h"
#include "common/file_io.h"

namespace zip {

namespace {

// Reserves the blocks from old_size to new_size, so that a full disk fails
// before a byte changes: past the end with the size kept, or, where that is
// not supported, with posix_fallocate, which grows the file with zeros.
// Empty string, or why not, the size then as it was.
std::string reserve(int fd, std::uint64_t old_size, std::uint64_t new_size) {
  const auto grow = static_cast<off_t>(new_size - old_size);
  // Only within the room free for users (f_bavail), as a copy would be: the
  // archive belongs to someone who could not have more, and a run as root
  // must not take the reserve. A file system that counts no blocks (ramfs)
  // has no room to tell.
  struct statvfs fs;
  if (fstatvfs(fd, &fs) == 0 && fs.f_blocks != 0 && fs.f_frsize != 0) {
    const std::uint64_t block = fs.f_frsize;
    const std::uint64_t need = (new_size + block - 1) / block - (old_size + block - 1) / block;
    if (need > static_cast<std::uint64_t>(fs.f_bavail)) {
      errno = ENOSPC;
      return "no room for the new comment: " + tools::errno_text();
    }
  }
  // A reservation that keeps the size is not held to the file size limit.
  struct rlimit limit;
  int err =
      getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && new_size > limit.rlim_cur ? EFBIG : 0;
  if (err == 0) err = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(old_size), grow) == 0 ? 0 : errno;
  if (err == EOPNOTSUPP || err == ENOSYS) err = posix_fallocate(fd, static_cast<off_t>(old_size), grow);
  if (err == 0) return "";
  // glibc may have emulated the reservation by writing past the end.
  struct stat now;
  if (fstat(fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) != old_size &&
      ftruncate(fd, static_cast<off_t>(old_size)) != 0)
    return "cannot restore the size: " + tools::errno_text();
  errno = err;
  if (err == ENOSPC || err == EFBIG || err == EDQUOT) return "no room for the new comment: " + tools::errno_text();
  return "cannot make room for the new comment: " + tools::errno_text();
}

}  // namespace

bool read_comment(int fd, std::string& comment, std::string& error) {
  comment.clear();
  if (tools::read_stream(fd, kMaxComment + 1, 0x1A, comment)) return true;
  error = tools::errno_text();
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

std::string replace_comment(int fd, std::string_view comment) {
  if (std::string problem = comment_problem(comment); !problem.empty()) return problem;
  const int access = fcntl(fd, F_GETFL);
  if (access < 0) return "cannot read: " + tools::errno_text();
  if ((access & O_ACCMODE) != O_RDWR) return "cannot write: not open for reading and writing";
  struct stat st;
  if (fstat(fd, &st) != 0) return "cannot read: " + tools::errno_text();
  return replace_comment(fd, st, comment);
}

std::string replace_comment(int fd, const struct stat& st, std::string_view comment) {
  if (std::string problem = comment_problem(comment); !problem.empty()) return problem;
  if (!S_ISREG(st.st_mode)) return "not a ZIP archive (not a regular file)";
  const auto original_size = static_cast<std::uint64_t>(st.st_size);
  // What the checks and the change below read lies in the tail, read once.
  ArchiveBytes archive(fd, original_size);
  if (!archive.read_tail()) return "cannot read: " + tools::errno_text();
  EndRecord record;
  if (std::string problem = find_end_record(archive, record); !problem.empty()) return problem;

  const std::uint64_t field = record.position + kEndSize - 2;
  const std::uint64_t new_size = field + 2 + comment.size();
  std::string old_bytes;
  if (!archive.read(field, original_size - field, old_bytes)) return "cannot read: " + tools::errno_text();
  if (record.padding == 0 && std::string_view(old_bytes).substr(2) == comment) return "";
  std::uint64_t old_size = original_size;
  std::string new_bytes;
  tools::put_le(new_bytes, comment.size(), 2);
  new_bytes.append(comment);
  // Readers take the last signature that leads to a directory, so none may
  // start after this record's own: not in its fields, the new length or
  // the new comment.
  std::string fields;
  if (!archive.read(record.position + 1, kEndSize - 3, fields)) return "cannot read: " + tools::errno_text();
  if ((fields + new_bytes).find(kEndSignature) != std::string::npos)
    return "comment would form the end-record signature PK\\5\\6 with the end record's fields";

  // Padding beyond what a reader takes is cut off first: the old archive
  // stays whole without it.
  if (old_size - std::min(old_size, new_size) > kMaxPadding) {
    old_size -= record.padding;
    if (ftruncate(fd, static_cast<off_t>(old_size)) != 0) return "cannot write: " + tools::errno_text();
  }
  // The file takes its new size before the one write of the length and the
  // comment: growing, with zeros, which readers take as transfer padding
  // after the old comment; shrinking, the write pads the new comment with
  // 0x1A up to the old end and the file is cut after it. Each state between
  // the calls is the old archive or the new one, padded.
  if (new_size > old_size) {
    if (std::string problem = reserve(fd, old_size, new_size); !problem.empty()) return problem;
    if (ftruncate(fd, static_cast<off_t>(new_size)) != 0) {
      std::string reason = "cannot write: " + tools::errno_text();
      if (ftruncate(fd, static_cast<off_t>(old_size)) != 0) reason += "; the end record may be damaged";
      return reason;
    }
  } else {
    new_bytes.append(old_size - new_size, '\x1A');
  }
  // Grown, the file has its new size already.
  if (!tools::write_at(fd, field, new_bytes) ||
      (new_size < old_size && ftruncate(fd, static_cast<off_t>(new_size)) != 0) || fsync(fd) != 0) {
    std::string reason = "cannot write: " + tools::errno_text();
    if (!tools::write_at(fd, field, old_bytes) || ftruncate(fd, static_cast<off_t>(original_size)) != 0)
      reason += "; the end record may be damaged";
    return reason;
  }
  return "";
}

}  // namespace zip
