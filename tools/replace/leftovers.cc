// Removing the copies that killed runs left beside their archives: only
// those that carry their own mark, found by the name noted on the archive,
// never by listing the directory.
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "replace/scratch_file.h"
#include "common/runner.h"
#include "common/archive_name.h"
#include "dos/file_identity.h"
#include "dos/file_lock.h"
#include "dos/names.h"

namespace replace {

namespace {


// True for a copy that a power cut caught between its creation and its
// mark, on a file system without unnamed files: empty, still as created
// (this process's owner, 0600, one name), so that nothing is lost by
// removing it and no user of the tree but the runner could have made it.
bool unmarked_fresh_copy(const struct stat& st) {
  return st.st_size == 0 && st.st_uid == tools::runner_uid() && (st.st_mode & 07777) == 0600 && st.st_nlink == 1;
}

// Removes the regular file name in the directory when it is a copy (its
// own mark, or fresh and unmarked) that no process holds locked. The mark
// and the lock are taken on the very file that the name still stands for,
// so a file that appears under the name meanwhile is never removed.
void remove_if_left(int dir_fd, const char* name, const struct stat& named) {
  if (!S_ISREG(named.st_mode)) return;
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  if (fstat(fd, &opened) == 0 && dos::identity_of(opened) == dos::identity_of(named) &&
      (bears_own_mark(fd, opened) || unmarked_fresh_copy(opened)) &&
      dos::try_lock(fd) && tools::name_leads_to(dir_fd, name, opened))
    unlinkat(dir_fd, name, 0);
  close(fd);
}

}  // namespace

std::string lasting_identity(int fd, const struct stat& st) {
  // The kernel writes an int on most file systems and a long through FUSE.
  long generation = 0;
  if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
    return "ino " + std::to_string(st.st_ino) + " gen " + std::to_string(static_cast<unsigned long>(generation));
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0)
    return "ino " + std::to_string(st.st_ino) + " born " + std::to_string(sx.stx_btime.tv_sec) + "." +
           std::to_string(sx.stx_btime.tv_nsec);
  return dos::format_identity(dos::identity_of(st));
}

bool mark_as_copy(int fd, const struct stat& st) {
  const std::string value = lasting_identity(fd, st);
  return fsetxattr(fd, kCopyMark, value.data(), value.size(), 0) == 0;
}

bool bears_own_mark(int fd, const struct stat& st) {
  const std::string expected = lasting_identity(fd, st);
  char value[64];
  for (const char* mark : {kCopyMark, kEarlierCopyMark}) {
    const ssize_t size = fgetxattr(fd, mark, value, sizeof value);
    if (size >= 0) return std::string(value, static_cast<std::size_t>(size)) == expected;
  }
  return false;
}

const char* copy_name_attribute() { return tools::runner_uid() == 0 ? "trusted.zv.n" : "user.zv.n"; }

const char* earlier_copy_name_attribute() {
  return tools::runner_uid() == 0 ? "trusted.zelvo-arj.copy-name" : "user.zelvo-arj.copy-name";
}

bool note_copy_name(int fd, const std::string& name) {
  std::string_view letters = name;
  if (letters.starts_with(dos::kScratchPrefix)) letters.remove_prefix(dos::kScratchPrefix.size());
  return fsetxattr(fd, copy_name_attribute(), letters.data(), letters.size(), 0) == 0;
}

void forget_copy_name(int fd) { fremovexattr(fd, copy_name_attribute()); }

namespace {

// The name noted under attribute, which this version writes as the
// letters alone and earlier ones wrote whole.
std::optional<std::string> noted_under(int fd, const char* attribute) {
  char value[64];
  const ssize_t size = fgetxattr(fd, attribute, value, sizeof value);
  if (size <= 0) return std::nullopt;
  std::string name(value, static_cast<std::size_t>(size));
  if (!name.starts_with(dos::kScratchPrefix)) name.insert(0, dos::kScratchPrefix);
  if (!is_copy_name(name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> noted_copy_name(int fd, const struct stat& st) {
  if (tools::runner_uid() != 0 && st.st_uid != tools::runner_uid()) return std::nullopt;
  if (std::optional<std::string> name = noted_under(fd, copy_name_attribute())) return name;
  return noted_under(fd, earlier_copy_name_attribute());
}

bool is_copy_attribute(std::string_view attribute) {
  return attribute == kCopyMark || attribute == copy_name_attribute() || attribute == kEarlierCopyMark ||
         attribute == earlier_copy_name_attribute();
}

bool remove_leftovers(int dir_fd, int archive_fd, struct stat& st) {
  const std::optional<std::string> name = noted_copy_name(archive_fd, st);
  if (!name) return false;
  struct stat named;
  if (fstatat(dir_fd, name->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) remove_if_left(dir_fd, name->c_str(), named);
  forget_copy_name(archive_fd);
  fremovexattr(archive_fd, earlier_copy_name_attribute());
  fstat(archive_fd, &st);
  return true;
}

}  // namespace replace
