// The durable floor of the ARJ chain: one process that, for every *.arj in
// a directory, writes a new copy beside it (its first bytes written, the
// rest with copy_file_range), fsyncs the copy, renames it over the archive,
// and at the end fsyncs the directory once. A crash leaves each archive old
// or new; what it skips (parsing the header, the comment, the owner, mode
// and extended attributes, locks, checks) is what arj does beyond it.
//
//   zelvo_arj_durable_floor DIR
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kHead = 4096;
constexpr const char* kCopy = ".floor-copy";

bool replace(int dir_fd, const char* name) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  char head[kHead];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  const int copy = openat(dir_fd, kCopy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = got > 0 && copy >= 0 && pwrite(copy, head, static_cast<std::size_t>(got), 0) == got;
  off_t in = got, out = got;
  for (std::size_t rest = static_cast<std::size_t>(st.st_size) - static_cast<std::size_t>(got); ok && rest > 0;) {
    const ssize_t n = copy_file_range(fd, &in, copy, &out, rest, 0);
    ok = n > 0;
    if (ok) rest -= static_cast<std::size_t>(n);
  }
  ok = ok && fsync(copy) == 0 && renameat(dir_fd, kCopy, dir_fd, name) == 0;
  if (copy >= 0) close(copy);
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dir_fd >= 0 ? fdopendir(dup(dir_fd)) : nullptr;
  if (dir == nullptr) return 1;
  // Listed first, so that no copy is met as an archive.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::size_t n = std::strlen(entry->d_name);
    if (n >= 4 && std::strcmp(entry->d_name + n - 4, ".arj") == 0) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  int failed = 0;
  for (const std::string& name : names)
    if (!replace(dir_fd, name.c_str())) ++failed;
  if (fsync(dir_fd) != 0) ++failed;
  return failed == 0 ? 0 : 1;
}
