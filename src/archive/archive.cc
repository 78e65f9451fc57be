/*
 * Tells ZIP from ARJ by a file's two leading bytes and formats the archiver's command line; every
 * way of getting the bytes ends in one test, and building and measuring a command share one
 * formatter.
 */
#include "archive/archive.h"

#include <cstdio>

namespace archive {

namespace {

ArchiveType kind_of(const unsigned char head[2]) {
  if (head[0] == 0x50 && head[1] == 0x4B) return ARCHIVE_ZIP;
  if (head[0] == 0x60 && head[1] == 0xEA) return ARCHIVE_ARJ;
  return ARCHIVE_NONE;
}

}  // namespace

ArchiveType identify_archive(dos::Services& dos, const char* path) {
  unsigned char head[2] = {0, 0};
  dos::Handle handle = dos.open(path, "rb");
  if (handle == dos::kNoHandle) return ARCHIVE_NONE;
  // The count read is not looked at: head starts as zeros, so a lone 0x50 stays 0x50 0x00 and
  // matches neither kind.
  dos.read(handle, head, sizeof head);
  dos.close(handle);
  return kind_of(head);
}

ArchiveType identify_head(const unsigned char* head, long got) {
  // Bytes past got are never touched; zeros stand in, also when got is zero or negative.
  const unsigned char two[2] = {got > 0 ? head[0] : static_cast<unsigned char>(0),
                                got > 1 ? head[1] : static_cast<unsigned char>(0)};
  return kind_of(two);
}

ArchiveType identify_archive(dos::FileInHand& file) {
  unsigned char head[2] = {0, 0};
  file.read_head(head, sizeof head);
  return kind_of(head);
}

namespace {

// The command for the archive in out, as snprintf fills it: its full length,
// also when it does not fit.
int format_command(ArchiveType type, const char* path, const char* comment_file, char* out, std::size_t size) {
  const char* source = comment_file[0] != '\0' ? comment_file : "nul";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // type must be ZIP or ARJ: ARCHIVE_NONE (-1) would index before the table.
  return std::snprintf(out, size, ArchiverTable.command_template[type], path, source);
#pragma GCC diagnostic pop
}

}  // namespace

bool build_archiver_command(ArchiveType type, const char* path, const char* comment_file, char* out,
                            std::size_t size) {
  int n = format_command(type, path, comment_file, out, size);
  // n leaves out the closing zero, so 256 characters do not fit 256 bytes, but 255 do.
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  return true;
}

std::size_t archiver_command_length(ArchiveType type, const char* path, const char* comment_file) {
  // With size 0 snprintf only counts, so the null out is never written.
  int n = format_command(type, path, comment_file, nullptr, 0);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

}  // namespace archive
