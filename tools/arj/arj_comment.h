// The comment of an ARJ archive: the last string of its main header.
//
// The main header is rebuilt with the new comment and a fresh CRC-32; the
// rest of the archive follows it unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/archive_name.h"

namespace arj {

// The longest comment that ARJ itself stores from a comment file.
inline constexpr std::size_t kMaxComment = 2043;
// The largest basic header the format allows.
inline constexpr std::size_t kMaxBasicHeader = 2600;

// The comment that ARJ makes of a comment file's bytes: all of them, line
// ends kept as they are (LF, CR LF, lone CR). Refused when the file holds a
// zero byte, which would end the comment in the header (its offset is
// given), or is longer than kMaxComment, where ARJ would drop the rest
// without a word. Returns an empty string with comment set, or why it
// cannot be stored.
std::string comment_from_file(std::string_view file_bytes, std::string& comment);

struct MainHeader {
  std::string fixed;  // the fixed part: first_hdr_size bytes, first_hdr_size itself included
  std::string name;   // the archive name, without its zero
  std::string comment;
  std::uint64_t end = 0;   // file offset just after the basic header's CRC
  bool ansi_page = false;  // texts in the Windows (ANSI) code page, not the DOS one
  // Why no new header may be built, though the archive reads well: it is
  // secured (its security envelope would break) or holds ARJ-PROTECT
  // recovery data (which would go stale). Empty when one may.
  std::string refusal;
};

// Parses the main header at the start of head, the archive's first bytes
// (64 KiB, or all of a smaller file), and checks the extended headers after
// it. The flags are read as the archiver version that wrote the header
// defines them. Returns an empty string with header filled (a secured or
// protected archive says so in header.refusal), or why the archive cannot
// be read: not an ARJ archive, a truncated or malformed header, a bad CRC.
std::string parse_main_header(std::string_view head, MainHeader& header);

// The main header's bytes with comment in place of the old one: id, basic
// header size, basic header, CRC-32. Returns an empty string with out set,
// or why it cannot be built: the comment holds a zero byte, the basic
// header would exceed kMaxBasicHeader, or the archive keeps its texts in
// the ANSI code page and the comment has bytes above 0x7F (which stand for
// other characters there; 7-bit text is the same in both).
std::string build_main_header(const MainHeader& header, std::string_view comment, std::string& out);

// Replaces the comment of the archive at place, opened as
// tools::open_archive opens it (see replace::replace_unless_written for how the file is
// replaced, in place's directory), holding an exclusive lock on it
// throughout; when the name no longer bears the file once it is locked
// (another run replaced it meanwhile), it starts again on the file that
// the name bears, a few times at most. Leftover copies of earlier runs in
// its directory are removed first (see remove_leftovers). file_bytes are
// the comment file's, taken as comment_from_file takes them, but only once
// the archive has been read: a file that is no ARJ archive is named so,
// whatever the comment. A comment equal to the old one changes nothing,
// and is success even where no header may be built (header.refusal).
// Returns an empty string on success, or why it was refused, the archive
// then untouched.
std::string replace_comment(const tools::ArchivePlace& place, std::string_view file_bytes);
// The checks of replace_comment, on the same archive, and nothing written:
// empty with would_change set (false: the comment is the one asked for
// already), or why not. Leftovers are left as they are.
std::string check_comment(const tools::ArchivePlace& place, std::string_view file_bytes, bool& would_change);
// The same for the archive at a host path, whose last part is not followed
// if it is a link.
std::string replace_comment(const std::string& path, std::string_view file_bytes);

}  // namespace arj
