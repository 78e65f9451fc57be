// A ZIP archive's end record found and its comment replaced, on files in
// memory. The input is the new comment's length (two bytes, low byte
// first), a count n, n bytes that start the comment (the rest of it dots,
// so that short inputs make long comments too), then the archive.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

#include "common/file_io.h"
#include "pkzip/zip_comment.h"
#include "pkzip/zip_end_record.h"

namespace {

// One memory file, reused across inputs, holding exactly bytes.
int memory_file(const char* name, int& fd, std::string_view bytes) {
  if (fd < 0) fd = memfd_create(name, 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || !tools::write_at(fd, 0, bytes)) abort();
  return fd;
}

std::string contents(int fd) {
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string out;
  if (size < 0 || !tools::read_at(fd, 0, static_cast<std::size_t>(size), out)) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int original_fd = -1;
  static int copy_fd = -1;
  if (size < 3) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t length = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8;
  const std::string_view start = input.substr(3, std::min<std::size_t>(data[2], length));
  std::string comment(start);
  comment.resize(length, '.');
  const std::string_view archive = input.substr(3 + start.size());

  // The record found, with its comment and any padding, must end the file
  // exactly; padding is one byte, 0x1A or 0x00, repeated.
  int fd = memory_file("archive", original_fd, archive);
  zip::EndRecord record;
  const std::string found = zip::find_end_record(fd, archive.size(), record);
  if (found.empty()) {
    const std::size_t comment_end = record.position + 22 + record.comment_length;
    if (comment_end + record.padding != archive.size() || record.padding > zip::kMaxPadding) __builtin_trap();
    const std::string_view padding = archive.substr(comment_end);
    if (padding.find_first_not_of(padding.empty() ? '\0' : padding[0]) != std::string_view::npos ||
        (!padding.empty() && padding[0] != '\x1A' && padding[0] != '\0'))
      __builtin_trap();
  }

  int copy = memory_file("copy", copy_fd, archive);
  const std::string problem = zip::replace_comment(copy, comment);
  const std::string after = contents(copy);
  if (!problem.empty()) {
    // Refused: not a byte changed.
    if (after != archive) __builtin_trap();
    return 0;
  }
  // Done: only an archive that was found can change, and the result reads
  // back with the new comment where the old record stood, the padding gone.
  if (!found.empty()) __builtin_trap();
  zip::EndRecord again;
  if (!zip::find_end_record(copy, after.size(), again).empty()) __builtin_trap();
  if (again.position != record.position || again.comment_length != comment.size() || again.padding != 0 ||
      again.zip64 != record.zip64 || again.shift != record.shift)
    __builtin_trap();
  if (after.size() != record.position + 22 + comment.size() || after.substr(record.position + 22) != comment ||
      after.compare(0, record.position + 20, archive, 0, record.position + 20) != 0)
    __builtin_trap();
  return 0;
}
