// The comment of an ARJ archive: the last string of its main header.
//
// The main header is rebuilt with the new comment and a fresh CRC-32; the
// rest of the archive follows it unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace arj {

// The longest comment that ARJ itself stores from a comment file.
inline constexpr std::size_t kMaxComment = 2043;
// ARJ reads a comment file in pieces of at most this many bytes, each
// ending at the first line feed.
inline constexpr std::size_t kCommentPiece = 2047;
// The largest basic header the format allows.
inline constexpr std::size_t kMaxBasicHeader = 2600;

// The comment that ARJ makes of a comment file's bytes: the file's pieces
// (see kCommentPiece), line ends kept as they are (LF, CR LF, lone CR),
// each piece cut at its first zero byte, since the header's strings are
// zero-terminated. Where ARJ would silently drop the rest of the file at the
// first piece that takes the comment past kMaxComment, this refuses the
// comment as too long. Returns an empty string with comment set, or why it
// cannot be stored.
std::string comment_from_file(std::string_view file_bytes, std::string& comment);

struct MainHeader {
  std::string fixed;  // the fixed part: first_hdr_size bytes, first_hdr_size itself included
  std::string name;   // the archive name, without its zero
  std::string comment;
  std::uint64_t end = 0;  // file offset just after the basic header's CRC
};

// Parses the main header at the start of head, the archive's first bytes
// (64 KiB, or all of a smaller file), and checks the extended headers after
// it. Returns an empty string with header filled, or why the archive is
// refused: not an ARJ archive, a truncated or malformed header, a bad CRC,
// a secured archive (security flag or envelope) or a protected one.
std::string parse_main_header(std::string_view head, MainHeader& header);

// The main header's bytes with comment in place of the old one: id, basic
// header size, basic header, CRC-32. Returns an empty string with out set,
// or why it cannot be built (the comment holds a zero byte or the basic
// header would exceed kMaxBasicHeader).
std::string build_main_header(const MainHeader& header, std::string_view comment, std::string& out);

// Replaces the comment of the archive at host path (see replace_head for how
// the file is replaced). Returns an empty string on success, or why it was
// refused, the archive then untouched.
std::string replace_comment(const std::string& path, std::string_view comment);

}  // namespace arj
