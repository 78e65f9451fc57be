// Replacing a file's bytes by rewriting it beside itself, so that a
// crash at any moment leaves the old file or the new one.
#pragma once

#include <cstdint>
#include <functional>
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

// What is asked while the file is replaced; each gives an empty string to
// go on, else why not (then nothing is changed).
struct Looks {
  // Before the copy is made and again before it is put in place: whether
  // the directory is where the archive was found.
  std::function<std::string()> in_place;
  // Between parts of the copy, so that a long copy stops as soon as it is
  // no longer wanted (an upload has begun).
  std::function<std::string()> during_copy;
  // Once the copy bears the name, the old archive still whole beside it
  // (see ScratchFile::rename_over): why not, and the old one is put back.
  std::function<std::string()> last_look;
  // Right after the copy's name was noted on the old archive, which moves
  // its change time.
  std::function<void()> archive_noted;
};

// Writes bytes (the old ones copied from the file open on fd, whose stat,
// taken once it was locked, is st, with copy_file_range, or reads and
// writes where the kernel cannot copy) into a new file beside it (a
// ScratchFile in the directory open on dir_fd, in which name names that
// same file), the holes of what is kept kept as holes. The space for the
// data is reserved first, so a full disk fails before anything is written,
// and a copy whose data need more room than the file system leaves free
// for users is refused, whoever runs it. The new file gets the old one's
// owner, mode and extended attributes, is synced, and is renamed over
// name; then the directory is synced, unless zelvo took the report of the
// new file and syncs it (see tools::report_replacement). It stays locked
// until this returns.
//
// Returns an empty string on success, or why it failed: the file is then as
// it was and the new file is gone. The one exception is a directory that
// cannot be synced after the rename, reported with the new file in place.
// A read-only file, a file with other hard links (which would go on naming
// the old archive), and a file whose owner or attributes cannot be kept are
// refused.
std::string replace_file(int fd, const struct stat& st, int dir_fd, const std::string& name, const NewBytes& bytes,
                         const Looks& looks = {});

// replace_file for the locked archive at place, open on fd: left alone
// while another process writes it (tools::UploadWatch: the copy would be
// renamed over an upload in progress), the copy given up as soon as one
// begins, and nothing changed in a directory moved from where the archive
// was found.
std::string replace_unless_written(const tools::ArchivePlace& place, int fd, const struct stat& st,
                                   const NewBytes& bytes);

}  // namespace replace
