#include "replace/replace_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "replace/scratch_file.h"
#include "common/archive_name.h"
#include "common/file_io.h"
#include "common/upload_watch.h"

namespace replace {

namespace {

// Copies length bytes from in at in_offset to out at out_offset, in the
// kernel where it can, by reads and writes where it cannot, a part of at
// most kCopyPart at a time; between parts, during_copy may say why to stop,
// which comes back as problem.
constexpr std::uint64_t kCopyPart = 8u << 20;

bool copy_range(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::uint64_t length,
                const tools::UploadWatch& upload, std::string& problem) {
  auto src = static_cast<off_t>(in_offset);
  auto dst = static_cast<off_t>(out_offset);
  bool in_kernel = true;
  std::string chunk;
  while (length > 0) {
    if (!(problem = upload.still_leased()).empty()) return false;
    const std::uint64_t part = std::min(length, kCopyPart);
    std::uint64_t left = part;
    while (in_kernel && left > 0) {
      ssize_t n = copy_file_range(in, &src, out, &dst, left, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;
        break;
      }
      if (n < 0) return false;
      if (n == 0) {
        errno = EIO;
        return false;
      }
      left -= static_cast<std::uint64_t>(n);
    }
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
      if (!tools::read_at(in, static_cast<std::uint64_t>(src), want, chunk) ||
          !tools::write_at(out, static_cast<std::uint64_t>(dst), chunk))
        return false;
      src += static_cast<off_t>(want);
      dst += static_cast<off_t>(want);
      left -= want;
    }
    length -= part;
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
    at += std::string_view(name).size() + 1;
    // A mark left on the archive by a killed run is not passed on.
    if (is_copy_attribute(name)) continue;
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

struct Extent {
  std::uint64_t offset;
  std::uint64_t length;
};

// The parts of the file open on fd, whose fstat is st, from `from` up to
// end that hold data; its holes are left out. A file with as many blocks
// as bytes has none worth looking for, and where the file system cannot
// tell, all of it is data.
std::vector<Extent> data_extents(int fd, const struct stat& st, std::uint64_t from, std::uint64_t end) {
  if (from >= end) return {};
  if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= end) return {{from, end - from}};
  std::vector<Extent> extents;
  for (std::uint64_t at = from; at < end;) {
    const off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole from here on
    if (data < 0) return {{from, end - from}};
    if (static_cast<std::uint64_t>(data) >= end) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    const std::uint64_t stop = hole < 0 ? end : std::min(end, static_cast<std::uint64_t>(hole));
    extents.push_back({static_cast<std::uint64_t>(data), stop - static_cast<std::uint64_t>(data)});
    at = stop;
  }
  return extents;
}

// Below this size the blocks are not reserved ahead (the free room is
// still checked): a disk that fills meanwhile then fails the copy's own
// writes, which cost no more than the reservation.
constexpr std::uint64_t kReserveFrom = 1u << 20;

// Gives the new file at temp_fd its size and reserves the blocks that will
// hold data, so that a full disk fails before anything is written; the
// holes stay holes. Refused when the data need more room than the file
// system leaves free for users (f_bavail): the archive belongs to someone
// who could not have more, and a run as root must not take the reserve.
std::string reserve(int temp_fd, std::uint64_t size, std::uint64_t head_size, std::uint64_t keep_from,
                    const std::vector<Extent>& extents, std::uint64_t tail_size) {
  std::uint64_t need = head_size + tail_size;
  for (const Extent& e : extents) need += e.length;
  struct statvfs fs;
  // A file system that counts no blocks at all (ramfs) has no room to tell.
  if (fstatvfs(temp_fd, &fs) == 0 && fs.f_blocks != 0 && need > static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize) {
    errno = ENOSPC;
    return "no room for the new archive: " + tools::errno_text();
  }
  if (ftruncate(temp_fd, static_cast<off_t>(size)) != 0) return "no room for the new archive: " + tools::errno_text();
  if (size < kReserveFrom) return "";
  // The head, and the data right after it when there is no hole between.
  std::vector<Extent> blocks{{0, head_size}};
  for (const Extent& e : extents) {
    const std::uint64_t at = e.offset - keep_from + head_size;
    if (at == blocks.back().offset + blocks.back().length) blocks.back().length += e.length;
    else blocks.push_back({at, e.length});
  }
  if (tail_size > 0) {
    if (size - tail_size == blocks.back().offset + blocks.back().length) blocks.back().length += tail_size;
    else blocks.push_back({size - tail_size, tail_size});
  }
  for (const Extent& b : blocks) {
    if (b.length == 0) continue;
    if (int err = posix_fallocate(temp_fd, static_cast<off_t>(b.offset), static_cast<off_t>(b.length)); err != 0) {
      errno = err;
      return "no room for the new archive: " + tools::errno_text();
    }
  }
  return "";
}

// Fills the new file temp, holes kept, and gives it the old file's owner,
// attributes and mode; empty string, or why not.
std::string fill(int fd, const struct stat& st, const ScratchFile& temp, const NewBytes& bytes,
                 const tools::UploadWatch& upload) {
  const int temp_fd = temp.fd();
  const std::uint64_t kept = bytes.keep_to - bytes.keep_from;
  const std::uint64_t size = bytes.head.size() + kept + bytes.tail.size();
  const std::vector<Extent> extents = data_extents(fd, st, bytes.keep_from, bytes.keep_to);
  if (std::string problem =
          reserve(temp_fd, size, bytes.head.size(), bytes.keep_from, extents, bytes.tail.size());
      !problem.empty())
    return problem;
  std::string stopped;
  bool written = tools::write_at(temp_fd, 0, bytes.head);
  for (std::size_t i = 0; written && i < extents.size(); ++i)
    written = copy_range(fd, extents[i].offset, temp_fd, extents[i].offset - bytes.keep_from + bytes.head.size(),
                         extents[i].length, upload, stopped);
  if (written) written = tools::write_at(temp_fd, bytes.head.size() + kept, bytes.tail);
  if (!stopped.empty()) return stopped;
  if (!written) return "cannot write the new archive: " + tools::errno_text();
  const struct stat& temp_st = temp.created();
  if ((temp_st.st_uid != st.st_uid || temp_st.st_gid != st.st_gid) && fchown(temp_fd, st.st_uid, st.st_gid) != 0)
    return "cannot keep the owner: " + tools::errno_text();
  std::string failed;
  if (!copy_xattrs(fd, temp_fd, failed))
    return "cannot keep the extended attribute " + failed + ": " + tools::errno_text();
  if (fchmod(temp_fd, st.st_mode & 07777) != 0) return "cannot keep the mode: " + tools::errno_text();
  if (fsync(temp_fd) != 0) return "cannot write the new archive: " + tools::errno_text();
  return "";
}

// Where the archive is still the one found: its directory where it was,
// its name leading to it, and no one writing it.
std::string where_it_was(const tools::ArchivePlace& place, const struct stat& st, const tools::UploadWatch& upload) {
  if (std::string problem = place.moved(); !problem.empty()) return problem;
  if (!tools::name_leads_to(place.dir_fd, place.name.c_str(), st)) return tools::kNameLeadsElsewhere;
  return upload.check();
}

}  // namespace

std::string replace_unless_written(const tools::ArchivePlace& place, int fd, const struct stat& st,
                                   const NewBytes& bytes) {
  tools::UploadWatch upload;
  if (std::string problem = upload.start(fd, st); !problem.empty()) return problem;
  if (!(st.st_mode & S_IWUSR)) return "read-only file";
  if (st.st_nlink > 1) return "has other hard links, which would keep the old archive";
  if (static_cast<std::uint64_t>(st.st_size) < bytes.keep_to || bytes.keep_to < bytes.keep_from)
    return "truncated archive";
  if (std::string problem = where_it_was(place, st, upload); !problem.empty()) return problem;
  // The copy: its name noted on the archive moves the archive's change
  // time, which the watch takes in; between parts of the copy the lease is
  // asked, so that a long copy gives way to an upload at once.
  ScratchFile temp;
  temp.when_archive_noted([&upload] { upload.own_change(); });
  std::string problem = temp.create(place.dir_fd, place.name, fd);
  if (problem.empty()) problem = fill(fd, st, temp, bytes, upload);
  if (problem.empty()) problem = where_it_was(place, st, upload);
  // The last look: once the copy bears the name, the old archive whole
  // beside it, the lease must still hold, else the old one goes back.
  if (problem.empty()) problem = temp.rename_over(place.name, fd, st, upload);
  if (!problem.empty()) return problem;
  // The rename is made durable by a sync of the directory: zelvo's, once
  // for the directory, when it took the report; else this one.
  if (tools::report_replacement(st, temp.fd(), temp.created())) return "";
  if (fsync(place.dir_fd) != 0) return "replaced, but the directory could not be synced: " + tools::errno_text();
  return "";
}

}  // namespace replace
