// The two kinds of archive whose comments are changed: how each is
// recognised, its display name, and the archiver command for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/services.h"

namespace archive {

using ArchiveType = std::int16_t;
inline constexpr ArchiveType ARCHIVE_ZIP = 0;
inline constexpr ArchiveType ARCHIVE_ARJ = 1;
inline constexpr ArchiveType ARCHIVE_NONE = -1;

// Two parallel columns indexed by a non-negative ArchiveType, each closed
// by a null entry.
struct ArchiverColumns {
  const char* command_template[3];
  const char* type_name[3];
};

inline constexpr ArchiverColumns ArchiverTable = {
    {"pkzip -z %s <%s >nul", "arj c %s -z%s >nul", nullptr},
    {"ZIP", "ARJ", nullptr},
};

// The kind of the file at path, from its first two bytes: "PK" is ZIP,
// 0x60 0xEA is ARJ, anything else (a file that cannot be opened or is
// shorter than two bytes included) is ARCHIVE_NONE. Prints nothing.
ArchiveType identify_archive(dos::Services& dos, const char* path);
// The same for the file in hand.
ArchiveType identify_archive(dos::FileInHand& file);
// The same from the first got bytes of a file, read already.
ArchiveType identify_head(const unsigned char* head, long got);

// The area that an archiver command is built in: a command that does not
// fit it is not run.
inline constexpr std::size_t kCommandSize = 256;

// Writes the archiver command for the archive at path into out (size
// bytes): the template with path and the comment source (comment_file when
// it is not empty, else "nul") copied in unchanged. Returns false, writing
// nothing usable, when the command with its zero does not fit.
bool build_archiver_command(ArchiveType type, const char* path, const char* comment_file, char* out,
                            std::size_t size);

// The length of the archiver command for the archive at path, whether or
// not it fits an area.
std::size_t archiver_command_length(ArchiveType type, const char* path, const char* comment_file);

}  // namespace archive
