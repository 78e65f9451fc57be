// The durable floor of the chain: one process that, for every *.arj (or
// every file with the extension given) in a directory, writes a new copy
// beside it (its first bytes written, the rest with copy_file_range),
// fsyncs the copy, renames it over the archive, and at the end fsyncs the
// directory once. A crash leaves each archive old or new; what it skips
// (parsing the archive, the comment, the owner, mode and extended
// attributes, locks, checks) is what the archiver does beyond it. With
// PART and OF it takes every OF-th archive from the PART-th (from 0), so
// that OF of it side by side share one directory.
//
//   zelvo_arj_durable_floor DIR [EXTENSION [PART OF]]
#include <algorithm>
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
  if (argc != 2 && argc != 3 && argc != 5) return 2;
  const std::string extension = argc >= 3 ? argv[2] : ".arj";
  const std::size_t part = argc == 5 ? std::stoul(argv[3]) : 0;
  const std::size_t of = argc == 5 ? std::stoul(argv[4]) : 1;
  if (of == 0 || part >= of) return 2;
  const std::string copy_name = std::string(kCopy) + "-" + std::to_string(part);
  const int dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dir_fd >= 0 ? fdopendir(dup(dir_fd)) : nullptr;
  if (dir == nullptr) return 1;
  // Listed first, so that no copy is met as an archive.
  // In byte order, so that parts side by side split the same list.
  std::vector<std::string> names = floor_listing::names_ending(dir, extension.c_str());
  closedir(dir);
  std::sort(names.begin(), names.end());
  int failed = 0;
  for (std::size_t i = part; i < names.size(); i += of)
    if (!floor_copy::replace(dir_fd, names[i].c_str(), copy_name.c_str())) ++failed;
  if (fsync(dir_fd) != 0) ++failed;
  return failed == 0 ? 0 : 1;
}
