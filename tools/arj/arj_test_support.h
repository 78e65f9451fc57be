// Reading ARJ archives in tests by the format's layout, not by our code.
#pragma once

#include <algorithm>
#include <string>

namespace arj_testing {

// The parts of an archive's main header.
struct MainHeaderBytes {
  std::string basic;  // first_hdr_size up to the comment's zero
  std::string after;  // everything after the basic header's CRC
  std::string comment;
};

inline MainHeaderBytes split_main_header(const std::string& archive) {
  MainHeaderBytes parts;
  if (archive.size() < 4) return parts;
  const std::size_t size = static_cast<unsigned char>(archive[2]) | static_cast<unsigned char>(archive[3]) << 8;
  parts.basic = archive.substr(4, size);
  parts.after = archive.substr(std::min(archive.size(), 4 + size + 4));
  const std::size_t fixed = parts.basic.empty() ? 0 : static_cast<unsigned char>(parts.basic[0]);
  const std::size_t name_end = parts.basic.find('\0', fixed);
  if (name_end != std::string::npos)
    parts.comment = parts.basic.substr(name_end + 1, parts.basic.size() - name_end - 2);
  return parts;
}

// The comment as `arj v` shows it: the lines between the "Archive created"
// line and the list's heading.
inline std::string listed_comment(const std::string& listing) {
  const std::size_t created = listing.find("Archive created:");
  const std::size_t start = listing.find('\n', created);
  const std::size_t heading = listing.find("Sequence/Pathname/Comment/Chapters");
  if (created == std::string::npos || start == std::string::npos || heading == std::string::npos) return "?";
  return listing.substr(start + 1, heading - start - 1);
}

}  // namespace arj_testing
