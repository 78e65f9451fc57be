// The least a walk must do on the host, done the tightest way: every
// directory listed with getdents64 into a 64 KiB buffer, the kind of each
// entry taken from its d_type (a stat only where the file system gives
// none); every directory opened beneath its parent without following a
// link, its attribute read through it; every regular file opened there
// (not following a link, not blocking), its fstat taken through the
// descriptor, its user.DOSATTRIB read through it, its first two bytes read
// with pread, and closed. It prints nothing but how many files it read, so
// that its time is the floor for zelvo's.
//
//   zelvo_walk_floor DIR
//   zelvo_walk_floor_whole DIR
//   zelvo_walk_floor_named DIR
//
// The second (built with ZELVO_WHOLE_LISTING) lists each directory to its
// end first and then opens its files in the order of their names (bytes
// compared), as a walk must that gives DOS names (each alias depends on
// every name of the directory) and visits the files in an order of its own
// rather than the kernel's: the floor of that design.
//
// The third (built with ZELVO_DOS_NAMES as well) gives every entry of each
// directory its DOS name with the layer's own name table once the listing
// is whole, and walks the subdirectories and then the files in the table's
// order: the floor of the design with the names that it must give, and
// nothing else of a DOS search.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef ZELVO_DOS_NAMES
#include "dos/names.h"
#endif

namespace {

unsigned long files_read = 0;
unsigned long archives = 0;
#ifdef ZELVO_WHOLE_LISTING
constexpr bool whole_listing = true;
#else
constexpr bool whole_listing = false;
#endif

constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
constexpr int kDirFlags = O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW;
constexpr std::size_t kListing = 64 * 1024;

// A getdents64 record: inode, offset, length, type, then the name.
constexpr std::size_t kReclenAt = 16;
constexpr std::size_t kTypeAt = 18;
constexpr std::size_t kNameAt = 19;

void read_file(int dir_fd, const char* name) {
  const int fd = openat(dir_fd, name, kFileFlags);
  if (fd < 0) return;
  struct stat st;
  char value[256];
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    (void)fgetxattr(fd, "user.DOSATTRIB", value, sizeof value);
    unsigned char head[2] = {0, 0};
    if (pread(fd, head, sizeof head, 0) == 2 &&
        ((head[0] == 'P' && head[1] == 'K') || (head[0] == 0x60 && head[1] == 0xEA)))
      ++archives;
    ++files_read;
  }
  close(fd);
}

// Lists the directory that dir_fd holds (and closes it).
void walk(int dir_fd) {
  char value[256];
  (void)fgetxattr(dir_fd, "user.DOSATTRIB", value, sizeof value);
  // Each level keeps its own listing while the ones below it are walked.
  static thread_local int depth = 0;
  alignas(8) static char buffers[64][kListing];
  char* buffer = buffers[depth < 64 ? depth : 63];
  ++depth;
  std::vector<std::string> files;
#ifdef ZELVO_DOS_NAMES
  std::vector<dos::HostEntry> listed;
#endif
  for (;;) {
    const long n = syscall(SYS_getdents64, dir_fd, buffer, kListing);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const char* record = buffer + at;
      unsigned short length;
      std::memcpy(&length, record + kReclenAt, sizeof length);
      at += length;
      const char* name = record + kNameAt;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      unsigned char type = static_cast<unsigned char>(record[kTypeAt]);
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
#ifdef ZELVO_DOS_NAMES
      if (type == DT_DIR || type == DT_REG)
        listed.push_back({name, type == DT_DIR ? dos::EntryKind::kDirectory : dos::EntryKind::kFile});
      continue;
#endif
      if (type == DT_DIR) {
        const int sub = openat(dir_fd, name, kDirFlags);
        if (sub >= 0) walk(sub);
      } else if (type == DT_REG && whole_listing) {
        files.emplace_back(name);
      } else if (type == DT_REG) {
        read_file(dir_fd, name);
      }
    }
  }
#ifdef ZELVO_DOS_NAMES
  const dos::NameTable table(std::move(listed));
  for (const dos::NameEntry& e : table.entries())
    if (e.kind == dos::EntryKind::kDirectory) {
      const int sub = openat(dir_fd, e.host.c_str(), kDirFlags);
      if (sub >= 0) walk(sub);
    }
  for (const dos::NameEntry& e : table.entries())
    if (e.kind == dos::EntryKind::kFile) read_file(dir_fd, e.host.c_str());
#endif
  std::sort(files.begin(), files.end());
  for (const std::string& name : files) read_file(dir_fd, name.c_str());
  --depth;
  close(dir_fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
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
