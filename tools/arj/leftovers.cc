// Removing the copies that killed runs left beside their archives.
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arj/scratch_file.h"
#include "dos/file_lock.h"
#include "dos/names.h"

namespace arj {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the regular file name in the directory when no process holds it
// locked. The lock is taken on the very file that the name still stands
// for, so a file that appears under the name meanwhile is never removed.
void remove_if_unlocked(int dir_fd, const char* name) {
  struct stat named;
  if (fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  if (fstat(fd, &opened) == 0 && same_file(opened, named) && dos::try_lock(fd) &&
      fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named))
    unlinkat(dir_fd, name, 0);
  close(fd);
}

}  // namespace

void remove_leftovers(int dir_fd) {
  // Held while the directory is read: a run that is creating a named copy
  // holds it shared until the copy is locked.
  if (!dos::try_lock(dir_fd)) return;
  int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr) {
    while (const dirent* entry = readdir(dir))
      if (std::string_view(entry->d_name).starts_with(dos::kScratchPrefix)) remove_if_unlocked(dir_fd, entry->d_name);
    closedir(dir);
  } else if (list_fd >= 0) {
    close(list_fd);
  }
  flock(dir_fd, LOCK_UN);
}

}  // namespace arj
