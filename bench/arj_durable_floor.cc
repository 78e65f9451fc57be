// The durable floor of the ARJ chain: one process that, for every *.arj in
// a directory, writes a new copy beside it (its first bytes written, the
// rest with copy_file_range), fsyncs the copy, renames it over the archive,
// and at the end fsyncs the directory once. A crash leaves each archive old
// or new; what it skips (parsing the header, the comment, the owner, mode
// and extended attributes, locks, checks) is what arj does beyond it.
//
//   zelvo_arj_durable_floor DIR
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "durable_copy.h"
#include "listing.h"

namespace {

constexpr const char* kCopy = ".floor-copy";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dir_fd >= 0 ? fdopendir(dup(dir_fd)) : nullptr;
  if (dir == nullptr) return 1;
  // Listed first, so that no copy is met as an archive.
  const std::vector<std::string> names = floor_listing::names_ending(dir, ".arj");
  closedir(dir);
  int failed = 0;
  for (const std::string& name : names)
    if (!floor_copy::replace(dir_fd, name.c_str(), kCopy)) ++failed;
  if (fsync(dir_fd) != 0) ++failed;
  return failed == 0 ? 0 : 1;
}
