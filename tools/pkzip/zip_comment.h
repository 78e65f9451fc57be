// The comment of a ZIP archive, replaced in place.
//
// Only the end-of-central-directory record's comment length and comment
// change; the entries and the central directory are never read whole or
// rewritten, so the cost does not grow with the archive's size.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "pkzip/zip_end_record.h"

namespace zip {

// Reads a new comment from fd as pkzip -z takes it: up to the end of the
// stream or the first 0x1A byte, bytes kept as they are. Reads at most
// kMaxComment + 1 bytes, so an overlong comment still shows as too long.
// Returns false, with the reason (the system's) in error, when reading
// fails.
bool read_comment(int fd, std::string& comment, std::string& error);

// Why comment cannot be stored (longer than kMaxComment, or holding the
// end-record signature PK\5\6, alone or with the length field before it,
// which would mislead every reader); empty when it can.
std::string comment_problem(std::string_view comment);

// Replaces the comment of the archive open for reading and writing on fd
// and fits the file's length to it, dropping any transfer padding; the file
// keeps its inode and so its owner, mode and extended attributes. The new
// size is reserved before a byte changes. A comment equal to the old one,
// with no padding to drop, changes nothing at all. Also refused when the
// signature PK\5\6 would start in the end record's own fields followed by
// the new length and comment. Returns an empty string on success, or why it
// was refused; the file is then as it was.
//
// A kill between any two calls leaves the old archive or the new one, or
// one of them padded: growing, the file is first lengthened with zeros
// after the old comment; shrinking, the length, the comment and 0x1A
// padding up to the old end go in one write before the file is cut. Every
// reader (find_end_record too) takes that padding. What remains is a kill
// inside that one write when it spans pages (the kernel stops between
// pages): growing or keeping its length, the comment is then partly new,
// the archive still whole; shrinking, old bytes follow the new comment.
std::string replace_comment(int fd, std::string_view comment);
// The same, for a caller that opened fd for reading and writing itself
// and holds its fstat st, taken since the archive was locked.
std::string replace_comment(int fd, const struct stat& st, std::string_view comment);

}  // namespace zip
