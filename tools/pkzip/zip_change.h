// How pkzip changes an archive's comment so that a power cut at any moment
// leaves it whole and a reader that has it open never sees it torn.
//
// An archive up to kCopyLimit bytes is written anew beside itself and
// renamed over the old one, as arj does (replace::replace_unless_written): the old
// file, whole, stays with any reader that has it open, and the name leads
// to the old or the new archive at every moment.
//
// A larger one, which would cost its size to copy, is changed in place
// (replace_comment), and only while no other process has it open, which a
// write lease tells (the kernel grants one only then): otherwise it is left
// alone as in use. Before its tail is touched, a record of the new tail is
// made durable in the archive's own inode (an extended attribute, synced
// with the file); a power cut within the tail's write may then leave the
// comment torn, never the members, and the next pkzip run on the archive
// finishes the change from the record before anything else. Where no lease
// can be had (neither the owner nor root) or no record kept, the change is
// made by a copy, whatever the size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "common/archive_name.h"

namespace zip {

// The largest archive that is changed by a copy renamed over it.
inline constexpr std::uint64_t kCopyLimit = 2u << 20;

// What an archive that another process has open is said to be.
inline constexpr const char* kOpenElsewhere = "in use: another process has it open";

// The extended attribute that holds the record of a change in place: run
// as root, one that users cannot set (trusted.*), so that no record but
// pkzip's own can steer a run; run as a user, on that user's own archives
// only.
const char* record_attribute();

// Replaces the comment of the locked archive at place, open for reading on
// fd (the only descriptor of it that this process and zelvo hold, so that a
// lease tells whether anyone else has it open), whose fstat as it was
// locked is st. A change that a power cut left unfinished is finished
// first. A comment equal to the old one, with no padding to drop, changes
// nothing at all. Returns an empty string on success, or why not: the
// archive is then as it was (or, where a record is left, finished by the
// next run).
// The checks of change_comment, on the same archive, and nothing written:
// empty with would_change set (false: the comment is the one asked for
// already), or why the archive or the comment is refused. Leftovers and a
// change cut short are left as they are.
std::string check_comment(int fd, const struct stat& locked, std::string_view comment, bool& would_change);

std::string change_comment(const tools::ArchivePlace& place, int fd, const struct stat& st, std::string_view comment);

}  // namespace zip
