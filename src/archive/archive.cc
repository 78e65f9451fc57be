#include "archive/archive.h"

#include <cstdio>

namespace archive {

ArchiveType identify_archive(dos::Services& dos, const char* path) {
  unsigned char head[2] = {0, 0};
  dos::Handle handle = dos.open(path, "rb");
  if (handle == dos::kNoHandle) return ARCHIVE_NONE;
  dos.read(handle, head, sizeof head);
  dos.close(handle);
  if (head[0] == 0x50 && head[1] == 0x4B) return ARCHIVE_ZIP;
  if (head[0] == 0x60 && head[1] == 0xEA) return ARCHIVE_ARJ;
  return ARCHIVE_NONE;
}

bool build_archiver_command(ArchiveType type, const char* path, const char* comment_file, char* out,
                            std::size_t size) {
  const char* source = comment_file[0] != '\0' ? comment_file : "nul";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(out, size, ArchiverTable.command_template[type], path, source);
#pragma GCC diagnostic pop
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace archive
