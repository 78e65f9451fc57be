#include "arj/arj_comment.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "arj/replace_file.h"
#include "common/bytes.h"
#include "common/file_io.h"

namespace arj {

namespace {

constexpr unsigned char kId[2] = {0x60, 0xEA};
constexpr std::size_t kMinFixed = 30;  // the oldest main header's fixed part
constexpr std::size_t kHeadRead = 65536;
constexpr unsigned kSecuredFlags = 0x40 | 0x02;  // the security envelope, and its older form
constexpr unsigned kProtectedFlag = 0x08;
constexpr unsigned char kMainHeaderType = 2;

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

}  // namespace

std::string comment_from_file(std::string_view file_bytes, std::string& comment) {
  std::string result;
  while (!file_bytes.empty()) {
    std::size_t piece = std::min(file_bytes.size(), kCommentPiece);
    if (std::size_t line_end = file_bytes.substr(0, piece).find('\n'); line_end != std::string_view::npos)
      piece = line_end + 1;
    std::string_view text = file_bytes.substr(0, piece);
    text = text.substr(0, text.find('\0'));
    if (result.size() + text.size() > kMaxComment) return "comment too long (over 2,043 bytes)";
    result.append(text);
    file_bytes.remove_prefix(piece);
  }
  comment = std::move(result);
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
  unsigned flags = bytes(basic)[4];
  const bool has_envelope = tools::get32(bytes(basic) + 20) != 0 || tools::get16(bytes(basic) + 26) != 0;
  if ((flags & kSecuredFlags) || has_envelope) return "secured archive (its security envelope would break)";
  if (flags & kProtectedFlag) return "protected archive (its recovery data would go stale)";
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
  return "";
}

std::string build_main_header(const MainHeader& header, std::string_view comment, std::string& out) {
  if (comment.find('\0') != std::string_view::npos) return "comment holds a zero byte";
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

std::string replace_comment(const std::string& path, std::string_view comment) {
  // The file itself is replaced, not a symbolic link that leads to it.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "cannot open: " + tools::errno_text();
  const std::string real_path = real;
  free(real);
  int fd = open(real_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open: " + tools::errno_text();
  std::string problem;
  struct stat st;
  std::string head;
  MainHeader header;
  std::string new_head;
  if (fstat(fd, &st) != 0) {
    problem = "cannot read: " + tools::errno_text();
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (!tools::read_at(fd, 0, std::min<std::uint64_t>(kHeadRead, static_cast<std::uint64_t>(st.st_size)),
                             head)) {
    problem = "cannot read: " + tools::errno_text();
  } else if (problem = parse_main_header(head, header); problem.empty()) {
    problem = build_main_header(header, comment, new_head);
    if (problem.empty()) problem = replace_head(fd, real_path, header.end, new_head);
  }
  close(fd);
  return problem;
}

}  // namespace arj
