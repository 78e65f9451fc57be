// Replacing a file's bytes by rewriting it beside itself, so that a
// crash at any moment leaves the old file or the new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "common/archive_name.h"

namespace replace {

// What the new file holds: head, then the old file's bytes from keep_from
// up to keep_to, then tail.
struct NewBytes {
  std::string_view head;
  std::uint64_t keep_from = 0;
  std::uint64_t keep_to = 0;
  std::string_view tail;
};

// Replaces the locked archive at place, open on fd (whose stat, taken once
// it was locked, is st), with bytes, by writing them into a new file beside
// it (a ScratchFile) and renaming that over the archive: a crash at any
// moment leaves the old file or the new one. The old bytes kept are copied
// with copy_file_range (or read and written where the kernel cannot copy),
// holes kept as holes; a copy whose data need more room than the file
// system leaves free for users is refused, whoever runs it. The new file
// gets the old one's owner, mode and extended attributes, is synced, and
// is renamed over; then the directory is synced, unless zelvo took the
// report of the new file and syncs it (see tools::report_replacement).
//
// An archive that another process writes is left alone (tools::UploadWatch:
// the copy would be renamed over an upload in progress), and the copy is
// given up as soon as one begins; nothing is changed in a directory moved
// from where the archive was found, or once the name leads to another file.
//
// Returns an empty string on success, or why it failed: the file is then as
// it was and the new file is gone. The one exception is a directory that
// cannot be synced after the rename, reported with the new file in place.
// A read-only file, a file with other hard links (which would go on naming
// the old archive), and a file whose owner or attributes cannot be kept are
// refused.
std::string replace_unless_written(const tools::ArchivePlace& place, int fd, const struct stat& st,
                                   const NewBytes& bytes);

}  // namespace replace
