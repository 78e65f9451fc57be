// The least a walk must do on the host, done the tight way: every directory
// opened beneath its parent without following a link and listed through
// that descriptor, its attribute read through it; every entry stat'ed by
// name in its directory without following a link; every regular file
// opened there (not following a link, not blocking), its user.DOSATTRIB
// read through the descriptor, its first two bytes read, and closed. It
// prints nothing but how many files it read, so that its time is the floor
// for zelvo's.
//
//   zelvo_walk_floor DIR
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

unsigned long files_read = 0;
unsigned long archives = 0;

constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
constexpr int kDirFlags = O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW;

// Lists the directory that dir_fd holds (and closes it).
void walk(int dir_fd) {
  char value[256];
  (void)fgetxattr(dir_fd, "user.DOSATTRIB", value, sizeof value);
  DIR* d = fdopendir(dir_fd);
  if (d == nullptr) {
    close(dir_fd);
    return;
  }
  const int at = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(at, e->d_name, kDirFlags);
      if (sub >= 0) walk(sub);
    } else if (S_ISREG(st.st_mode)) {
      const int fd = openat(at, e->d_name, kFileFlags);
      if (fd < 0) continue;
      (void)fgetxattr(fd, "user.DOSATTRIB", value, sizeof value);
      unsigned char head[2] = {0, 0};
      if (read(fd, head, sizeof head) == 2 && ((head[0] == 'P' && head[1] == 'K') || (head[0] == 0x60 && head[1] == 0xEA)))
        ++archives;
      close(fd);
      ++files_read;
    }
  }
  closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelvo_walk_floor DIR\n");
    return 2;
  }
  const int root = open(argv[1], O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (root < 0) {
    std::perror(argv[1]);
    return 1;
  }
  walk(root);
  std::printf("%lu files, %lu archives\n", files_read, archives);
  return 0;
}
