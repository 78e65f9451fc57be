/*
 * Converts between DOS attribute bits and what the host keeps: a hexadecimal text, the owner-write
 * permission, and defaults drawn from the name and file type. The functions hold no state.
 */
#include "dos/attributes.h"

#include <cstdio>

namespace dos {

unsigned default_stored_bits(bool directory, bool dot_name) {
  return (directory ? 0u : unsigned{ATTR_ARCHIVE}) | (dot_name ? unsigned{ATTR_HIDDEN} : 0u);
}

bool is_dot_name(std::string_view host_name) {
  return !host_name.empty() && host_name[0] == '.' && host_name != "." && host_name != "..";
}

unsigned combine_attributes(bool directory, bool owner_writable, bool dot_name, std::optional<unsigned> stored) {
  // A stored value replaces the defaults entirely, so a stored 0 leaves even a dot name visible.
  unsigned bits = stored ? *stored : default_stored_bits(directory, dot_name);
  if (directory) bits |= ATTR_DIRECTORY;
  if (!owner_writable) bits |= ATTR_READONLY;
  return bits;
}

std::optional<unsigned> decode_dos_attrib(std::string_view value) {
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  // At most eight digits pass, so the sum below fits in 32 bits.
  if (value.size() < 3 || value.size() > 10 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X'))
    return std::nullopt;
  unsigned bits = 0;
  for (char c : value.substr(2)) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    bits = bits * 16 + digit;
  }
  // Other bits are dropped: "0x2F" gives 2 * 16 + 15 = 0x2F, and hidden, system and archive leave
  // 0x26.
  return bits & kStoredBits;
}

std::string encode_dos_attrib(unsigned stored_bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", stored_bits & kStoredBits);
  return text;
}

}  // namespace dos
