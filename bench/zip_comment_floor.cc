// The least in-place change of a small ZIP archive's comment, as one
// program started per archive: read the comment on standard input, open the
// archive, read its tail, write the new length and comment over the old
// ones, cut the file where it shrank, fsync, close. It checks nothing but
// that an end record is where its comment length says; linked statically,
// as pkzip is.
//
//   zelvo_zip_comment_floor ARCHIVE < COMMENT
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 65535;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  static char comment[kMaxComment + 2];
  std::size_t length = 0;
  for (ssize_t n; length <= kMaxComment && (n = read(0, comment + 2 + length, kMaxComment - length)) > 0;)
    length += static_cast<std::size_t>(n);
  int fd = open(argv[1], O_RDWR | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const auto size = static_cast<std::size_t>(st.st_size);
  static char tail[kEndSize + kMaxComment];
  const std::size_t want = size < sizeof tail ? size : sizeof tail;
  const std::size_t start = size - want;
  if (pread(fd, tail, want, static_cast<off_t>(start)) != static_cast<ssize_t>(want)) return 1;
  std::size_t at = want;
  for (std::size_t i = want >= kEndSize ? want - kEndSize + 1 : 0; i-- > 0;) {
    const auto* r = reinterpret_cast<const unsigned char*>(tail + i);
    if (std::memcmp(r, "PK\5\6", 4) == 0 && start + i + kEndSize + (r[20] | r[21] << 8) == size) {
      at = i;
      break;
    }
  }
  if (at == want) return 1;
  comment[0] = static_cast<char>(length & 0xFF);
  comment[1] = static_cast<char>(length >> 8);
  const std::size_t field = start + at + kEndSize - 2;
  const std::size_t new_size = field + 2 + length;
  if (pwrite(fd, comment, length + 2, static_cast<off_t>(field)) != static_cast<ssize_t>(length + 2)) return 1;
  if (new_size < size && ftruncate(fd, static_cast<off_t>(new_size)) != 0) return 1;
  if (fsync(fd) != 0 || close(fd) != 0) return 1;
  return 0;
}
