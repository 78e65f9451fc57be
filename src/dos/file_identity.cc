/*
 * Writes a file's identity as the decimal text "device:inode" and reads it back to the same two
 * numbers.
 */
#include "dos/file_identity.h"

#include <charconv>

namespace dos {

std::string format_identity(const FileIdentity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

std::optional<FileIdentity> parse_identity(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits, std::uint64_t& value) {
    if (digits.empty()) return false;
    // from_chars stops at the first character that is no digit, so the end is compared too: "12x",
    // a sign or a second colon all fail.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size();
  };
  FileIdentity identity;
  if (!number(text.substr(0, colon), identity.device) || !number(text.substr(colon + 1), identity.inode))
    return std::nullopt;
  return identity;
}

}  // namespace dos
