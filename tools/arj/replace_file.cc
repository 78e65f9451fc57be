#include "arj/replace_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "arj/scratch_file.h"
#include "common/archive_name.h"
#include "common/file_io.h"

namespace arj {

namespace {

// Copies length bytes from in at in_offset to out at out_offset, in the
// kernel where it can, by reads and writes where it cannot.
bool copy_range(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::uint64_t length) {
  auto src = static_cast<off_t>(in_offset);
  auto dst = static_cast<off_t>(out_offset);
  while (length > 0) {
    ssize_t n = copy_file_range(in, &src, out, &dst, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    length -= static_cast<std::uint64_t>(n);
  }
  std::string chunk;
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20));
    if (!tools::read_at(in, static_cast<std::uint64_t>(src), want, chunk) ||
        !tools::write_at(out, static_cast<std::uint64_t>(dst), chunk))
      return false;
    src += static_cast<off_t>(want);
    dst += static_cast<off_t>(want);
    length -= want;
  }
  return true;
}

// Gives to every extended attribute of from to to. On failure, failed names it.
bool copy_xattrs(int from, int to, std::string& failed) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size <= 0) return size == 0 || errno == ENOTSUP;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) return false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::string(name).size() + 1;
    // A mark left on the archive by a killed run is not passed on.
    if (std::string(name) == kCopyMark) continue;
    failed = name;
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0) return false;
    std::vector<char> value(static_cast<std::size_t>(length));
    length = fgetxattr(from, name, value.data(), value.size());
    if (length < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0) return false;
  }
  failed.clear();
  return true;
}

// Fills the new file at temp_fd and gives it the old file's owner,
// attributes and mode; empty string, or why not.
std::string fill(int fd, const struct stat& st, int temp_fd, std::uint64_t keep_from, std::string_view head) {
  const std::uint64_t rest = static_cast<std::uint64_t>(st.st_size) - keep_from;
  const std::uint64_t size = head.size() + rest;
  if (int err = posix_fallocate(temp_fd, 0, static_cast<off_t>(size)); err != 0) {
    errno = err;
    return "no room for the new archive: " + tools::errno_text();
  }
  if (!tools::write_at(temp_fd, 0, head) || !copy_range(fd, keep_from, temp_fd, head.size(), rest))
    return "cannot write the new archive: " + tools::errno_text();
  struct stat temp_st;
  if (fstat(temp_fd, &temp_st) != 0 ||
      ((temp_st.st_uid != st.st_uid || temp_st.st_gid != st.st_gid) && fchown(temp_fd, st.st_uid, st.st_gid) != 0))
    return "cannot keep the owner: " + tools::errno_text();
  std::string failed;
  if (!copy_xattrs(fd, temp_fd, failed))
    return "cannot keep the extended attribute " + failed + ": " + tools::errno_text();
  if (fchmod(temp_fd, st.st_mode & 07777) != 0) return "cannot keep the mode: " + tools::errno_text();
  if (fsync(temp_fd) != 0) return "cannot write the new archive: " + tools::errno_text();
  return "";
}

}  // namespace

std::string replace_head(int fd, int dir_fd, const std::string& name, std::uint64_t keep_from, std::string_view head,
                         const std::function<std::string()>& in_place) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "cannot read: " + tools::errno_text();
  if (!(st.st_mode & S_IWUSR)) return "read-only file";
  if (st.st_nlink > 1) return "has other hard links, which would keep the old archive";
  if (static_cast<std::uint64_t>(st.st_size) < keep_from) return "truncated archive";

  std::string problem = in_place ? in_place() : "";
  if (!problem.empty()) return problem;
  ScratchFile temp;
  problem = temp.create(dir_fd, {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  if (problem.empty()) problem = fill(fd, st, temp.fd(), keep_from, head);
  if (problem.empty() && in_place) problem = in_place();
  if (problem.empty()) problem = temp.rename_over(name);
  if (!problem.empty()) return problem;
  // The rename is made durable by a sync of the directory: zelvo's, once
  // for the directory, when it took the report; else this one.
  if (tools::report_replacement(fd, temp.fd())) return "";
  if (fsync(dir_fd) != 0) return "replaced, but the directory could not be synced: " + tools::errno_text();
  return "";
}

}  // namespace arj
