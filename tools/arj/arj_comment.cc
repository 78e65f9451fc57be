#include "arj/arj_comment.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "replace/replace_file.h"
#include "replace/scratch_file.h"
#include "common/bytes.h"
#include "common/file_io.h"
#include "common/archive_name.h"
#include "dos/file_identity.h"
#include "dos/file_lock.h"

namespace arj {

namespace {

constexpr unsigned char kId[2] = {0x60, 0xEA};
constexpr std::size_t kMinFixed = 30;  // the oldest main header's fixed part
// The main header is read in its first bytes, where it fits unless it has
// long extended headers; then up to kHeadRead. A parse of the first bytes
// that succeeds reads nothing beyond them, so it says what a parse of all
// kHeadRead would.
constexpr std::size_t kFirstRead = 4096;
constexpr std::size_t kHeadRead = 65536;
constexpr unsigned char kMainHeaderType = 2;
// Main header flags. 0x40 marks a secured archive; so did 0x02 until
// archiver version 9 made it the ANSI code page flag. The envelope fields
// mean something only in a secured archive (-2d archives hold other values
// there).
constexpr unsigned kOldSecuredFlag = 0x02;
constexpr unsigned kAnsiPageFlag = 0x02;
constexpr unsigned kProtectedFlag = 0x08;
constexpr unsigned kSecuredFlag = 0x40;
constexpr unsigned kFirstAnsiPageVersion = 9;

std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Steps over the extended headers that follow the basic header at offset;
// empty string when each is whole with a good CRC and the list ends.
std::string check_extended_headers(std::string_view head, std::size_t offset) {
  for (;;) {
    if (offset + 2 > head.size()) return "truncated main header";
    std::size_t size = tools::get16(bytes(head) + offset);
    offset += 2;
    if (size == 0) return "";
    if (offset + size + 4 > head.size()) return "truncated extended header";
    if (crc_of(head.substr(offset, size)) != tools::get32(bytes(head) + offset + size))
      return "bad extended header CRC";
    offset += size + 4;
  }
}

// A run that waits for the lock may find the archive replaced by the run
// that held it; so many times it starts again before giving up.
constexpr int kLockRounds = 8;

// Opens the archive at place (see tools::open_archive) and locks it. A run
// that held the lock before may have replaced the file meanwhile: then the
// name bears another file, and that one is opened. Every round waits
// within the one deadline, so that a lock passed from file to file cannot
// keep the run longer. locked receives the file's stat as it is locked.
std::string open_locked(const tools::ArchivePlace& place, int& fd, struct stat& locked) {
  const dos::LockClock::time_point deadline = dos::LockClock::now() + dos::kLockDeadline;
  for (int round = 0; round < kLockRounds; ++round) {
    if (std::string why = tools::open_archive(place, O_RDONLY, fd, locked); !why.empty()) return why;
    std::string problem = tools::lock_not_handed(locked, fd);
    if (problem.empty()) problem = dos::lock_problem(tools::lock_archive(fd, locked, deadline));
    if (!problem.empty()) {
      close(fd);
      fd = -1;
      return problem;
    }
    if (tools::name_leads_to(place.dir_fd, place.name.c_str(), locked)) return "";
    close(fd);
  }
  fd = -1;
  return "it keeps being replaced by other runs";
}

// Reads the main header of the archive open on fd, whose stat is st, into
// head and parses it into header; empty string, or why not.
std::string read_main_header(int fd, const struct stat& st, std::string& head, MainHeader& header) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(kFirstRead, size));
  if (!tools::read_at(fd, 0, first, head)) return "cannot read: " + tools::errno_text();
  std::string problem = parse_main_header(head, header);
  const auto all = static_cast<std::size_t>(std::min<std::uint64_t>(kHeadRead, size));
  if (problem.empty() || all == first) return problem;
  std::string rest;
  if (!tools::read_at(fd, first, all - first, rest)) return "cannot read: " + tools::errno_text();
  head += rest;
  return parse_main_header(head, header);
}

// The change itself, on the locked archive open on fd, whose stat as it
// was locked is st, at place: the archive is read before the comment file's
// bytes are judged, and an unchanged comment is success before any reason
// to refuse a change.
std::string change(int fd, const struct stat& locked, const tools::ArchivePlace& place, std::string_view file_bytes) {
  if (!S_ISREG(locked.st_mode)) return "not a regular file";
  struct stat st = locked;
  replace::remove_leftovers(place.dir_fd, fd, st);
  std::string head;
  MainHeader header;
  if (std::string problem = read_main_header(fd, st, head, header); !problem.empty()) return problem;
  if (header.comment == file_bytes) return "";
  if (!header.refusal.empty()) return header.refusal;
  std::string comment;
  if (std::string problem = comment_from_file(file_bytes, comment); !problem.empty()) return problem;
  std::string new_head;
  if (std::string problem = build_main_header(header, comment, new_head); !problem.empty()) return problem;
  return replace::replace_unless_written(place, fd, st, {new_head, header.end, static_cast<std::uint64_t>(st.st_size), {}});
}

}  // namespace

std::string comment_from_file(std::string_view file_bytes, std::string& comment) {
  if (std::size_t zero = file_bytes.find('\0'); zero != std::string_view::npos)
    return "comment file holds a zero byte at offset " + std::to_string(zero) +
           ", which would end the comment in the archive's header";
  if (file_bytes.size() > kMaxComment) return "comment too long (over 2,043 bytes)";
  comment = file_bytes;
  return "";
}

std::string parse_main_header(std::string_view head, MainHeader& header) {
  if (head.size() < 4 || bytes(head)[0] != kId[0] || bytes(head)[1] != kId[1])
    return "not an ARJ archive (no main header)";
  std::size_t basic_size = tools::get16(bytes(head) + 2);
  if (basic_size == 0 || basic_size > kMaxBasicHeader) return "not an ARJ archive (bad main header size)";
  if (4 + basic_size + 4 > head.size()) return "truncated main header";
  std::string_view basic = head.substr(4, basic_size);
  if (crc_of(basic) != tools::get32(bytes(head) + 4 + basic_size)) return "bad main header CRC";
  std::size_t fixed_size = bytes(basic)[0];
  if (fixed_size < kMinFixed || fixed_size > basic_size) return "malformed main header";
  if (bytes(basic)[6] != kMainHeaderType) return "malformed main header (not a main header)";
  const unsigned version = bytes(basic)[1];
  const unsigned flags = bytes(basic)[4];
  const bool ansi_versions = version >= kFirstAnsiPageVersion;
  std::string_view strings = basic.substr(fixed_size);
  std::size_t name_end = strings.find('\0');
  std::size_t comment_end =
      name_end == std::string_view::npos ? std::string_view::npos : strings.find('\0', name_end + 1);
  if (comment_end == std::string_view::npos) return "malformed main header (unterminated name or comment)";
  if (std::string problem = check_extended_headers(head, 4 + basic_size + 4); !problem.empty()) return problem;
  header.fixed = basic.substr(0, fixed_size);
  header.name = strings.substr(0, name_end);
  header.comment = strings.substr(name_end + 1, comment_end - name_end - 1);
  header.end = 4 + basic_size + 4;
  header.ansi_page = ansi_versions && (flags & kAnsiPageFlag);
  header.refusal.clear();
  if ((flags & kSecuredFlag) || (!ansi_versions && (flags & kOldSecuredFlag)))
    header.refusal = "secured archive (its security envelope would break)";
  else if (flags & kProtectedFlag)
    header.refusal = "protected archive (its ARJ-PROTECT recovery data would go stale)";
  return "";
}

std::string build_main_header(const MainHeader& header, std::string_view comment, std::string& out) {
  if (comment.find('\0') != std::string_view::npos) return "comment holds a zero byte";
  if (header.ansi_page && std::any_of(comment.begin(), comment.end(), [](char c) { return (c & 0x80) != 0; }))
    return "the archive keeps its comment in the Windows (ANSI) code page, and this one has bytes above 0x7F";
  std::string basic = header.fixed;
  basic.append(header.name).push_back('\0');
  basic.append(comment).push_back('\0');
  if (basic.size() > kMaxBasicHeader) return "comment too long for the main header";
  out.assign(reinterpret_cast<const char*>(kId), 2);
  tools::put_le(out, basic.size(), 2);
  out.append(basic);
  tools::put_le(out, crc_of(basic), 4);
  return "";
}

std::string replace_comment(const tools::ArchivePlace& place, std::string_view file_bytes) {
  int fd = -1;
  struct stat st;
  if (std::string problem = open_locked(place, fd, st); !problem.empty()) return problem;
  // The copy is made, and renamed over the archive, in the very directory
  // in which the archive was found and locked, while it is still there.
  std::string problem = place.moved();
  if (problem.empty()) problem = change(fd, st, place, file_bytes);
  close(fd);
  return problem;
}

std::string check_comment(const tools::ArchivePlace& place, std::string_view file_bytes, bool& would_change) {
  int fd = -1;
  struct stat st;
  if (std::string problem = open_locked(place, fd, st); !problem.empty()) return problem;
  std::string problem = place.moved();
  std::string head, comment, new_head;
  MainHeader header;
  if (problem.empty() && !S_ISREG(st.st_mode)) problem = "not a regular file";
  if (problem.empty()) problem = read_main_header(fd, st, head, header);
  close(fd);
  if (!problem.empty()) return problem;
  would_change = header.comment != file_bytes;
  if (!would_change) return "";
  if (!header.refusal.empty()) return header.refusal;
  if (std::string why = comment_from_file(file_bytes, comment); !why.empty()) return why;
  return build_main_header(header, comment, new_head);
}

std::string replace_comment(const std::string& path, std::string_view file_bytes) {
  const std::size_t slash = path.find_last_of('/');
  tools::ArchivePlace place;
  place.name = path.substr(slash + 1);
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  place.dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (place.dir_fd < 0) return "cannot open its directory: " + tools::errno_text();
  return replace_comment(place, file_bytes);
}

}  // namespace arj
