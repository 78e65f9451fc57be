// The least a walk must do on the host: list every directory, stat every
// entry and read its user.DOSATTRIB, read the first two bytes of every
// regular file, and go down into every subdirectory. It prints nothing but
// how many files it read, so that its time is the floor for zelvo's.
//
//   zelvo_walk_floor DIR
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

unsigned long files_read = 0;
unsigned long archives = 0;

void walk(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::string path = dir;
  path.push_back('/');
  const std::size_t base = path.size();
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    path.resize(base);
    path.append(e->d_name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    char value[256];
    (void)getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    if (S_ISDIR(st.st_mode)) {
      walk(path);
    } else if (S_ISREG(st.st_mode)) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) continue;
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
  walk(argv[1]);
  std::printf("%lu files, %lu archives\n", files_read, archives);
  return 0;
}
