// Samba 4's binary form of user.DOSATTRIB, an NDR blob. Pure rules.
//
// The blob is a zero-terminated text (attrib_hex: "0x" and the attribute
// word in hexadecimal, or empty), then, each field aligned to its own size
// from the start of the blob, a 16-bit version, the same number again as
// the union's selector, and that version's fields (all little-endian):
//
//   1: attrib, ea_size (32 bits); size, alloc_size, create_time,
//      change_time (64 bits)
//   2: flags, attrib, ea_size; size, alloc_size, create_time, change_time,
//      write_time; a zero-terminated UTF-8 name
//   3: valid_flags, attrib, ea_size; size, alloc_size, create_time,
//      change_time
//   4: valid_flags, attrib; itime, create_time
//   5: valid_flags, attrib; create_time
//
// The 64-bit fields are aligned to four bytes only, so a version's fields
// start at the first multiple of four after the selector and keep their
// layout wherever that is. Bytes after the last field are allowed and kept,
// as Samba's own reader allows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// The attribute word of a blob of version 1 to 5; nothing when value is
// not one (the text form, another version, a selector that differs from
// the version, or fields cut short).
std::optional<std::uint32_t> samba_attribute_word(std::string_view value);

// The same blob with the read-only, hidden, system and archive bits of its
// attribute word set to those of bits, every other byte as it was. A
// non-empty attrib_hex becomes "0x" and the new word in lower-case
// hexadecimal, as Samba writes it; when that changes its length, the rest
// moves to keep its alignment (padding then zero). Nothing when value is
// not such a blob.
std::optional<std::string> samba_with_stored_bits(std::string_view value, unsigned bits);

}  // namespace dos
