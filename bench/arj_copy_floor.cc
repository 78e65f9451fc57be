// The least durable change of one ARJ archive, as one program started per
// archive: read the comment on standard input (as arj reads its comment
// file), then write a new copy beside the archive (its first bytes written,
// the rest with copy_file_range), fsync it and rename it over the archive.
// It parses nothing and keeps no owner, mode or attribute; the directory's
// fsync is the driver's (zelvo_chain_floor --sync-directory), once. Linked
// statically, as arj is.
//
//   zelvo_arj_copy_floor ARCHIVE < COMMENT
#include <climits>
#include <cstring>
#include <unistd.h>

#include "durable_copy.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  static char comment[65536];
  for (std::size_t length = 0; length < sizeof comment;) {
    const ssize_t n = read(0, comment + length, sizeof comment - length);
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  static constexpr char kSuffix[] = ".floor-copy";
  static char copy[PATH_MAX];
  const std::size_t n = std::strlen(argv[1]);
  if (n + sizeof kSuffix > sizeof copy) return 1;
  std::memcpy(copy, argv[1], n);
  std::memcpy(copy + n, kSuffix, sizeof kSuffix);
  return floor_copy::replace(AT_FDCWD, argv[1], copy) ? 0 : 1;
}
