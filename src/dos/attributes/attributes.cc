/*
 * Converts between DOS attribute bits and their host forms, reading both the hexadecimal text and
 * Samba's binary value, and decides where the read-only bit is kept. Decoding tries the text first
 * and then the blob, while encoding here produces text only.
 */
#include "dos/attributes.h"

#include <cstdio>

#include "dos/samba_attrib.h"

namespace dos {

unsigned default_stored_bits(bool directory, bool dot_name) {
  return (directory ? 0u : unsigned{ATTR_ARCHIVE}) | (dot_name ? unsigned{ATTR_HIDDEN} : 0u);
}

bool is_dot_name(std::string_view host_name) {
  return !host_name.empty() && host_name[0] == '.' && host_name != "." && host_name != "..";
}

unsigned combine_attributes(bool directory, bool owner_writable, bool dot_name, std::optional<unsigned> stored) {
  unsigned bits = stored ? *stored : default_stored_bits(directory, dot_name);
  if (directory) bits |= ATTR_DIRECTORY;
  // Read-only may also come from the stored value; either source is enough, and a writable mode
  // does not clear it.
  if (!owner_writable) bits |= ATTR_READONLY;
  return bits;
}

// The result pairs read-only in the value with owner-write in the mode. Clearing must undo both,
// since either one alone makes the file read-only.
ReadOnlyPlace read_only_place(bool read_only, bool owner_writable, bool in_value, bool samba_blob) {
  if (!read_only) return {false, true};
  // The mode already says read-only, so the value keeps whatever it had.
  if (!owner_writable) return {in_value, false};
  if (in_value || samba_blob) return {true, true};
  return {false, false};
}

namespace {

std::optional<unsigned> decode_text(std::string_view value) {
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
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
  return bits & kValueBits;
}

}  // namespace

// A text has only zero bytes after its digits and a blob has its version
// there, so no value reads both ways.
std::optional<unsigned> decode_dos_attrib(std::string_view value) {
  if (std::optional<unsigned> bits = decode_text(value)) return bits;
  // Higher bits of the word are masked off: 0x2023 gives 0x23.
  if (std::optional<std::uint32_t> word = samba_attribute_word(value)) return *word & kValueBits;
  return std::nullopt;
}

std::string encode_dos_attrib(unsigned bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", bits & kValueBits);
  return text;
}

}  // namespace dos
