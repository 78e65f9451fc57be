// How DOS attributes are kept on the host: read-only as the owner-write
// bit, hidden, system and archive in the extended attribute user.DOSATTRIB
// as "0x" and the bits in hexadecimal (the form Wine writes and Samba
// reads), or in Samba's own binary form (samba_attrib.h). Pure rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/services.h"

namespace dos {

inline constexpr const char* kDosAttribName = "user.DOSATTRIB";
inline constexpr unsigned kStoredBits = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

// The stored bits of an entry without the extended attribute: a file has
// ATTR_ARCHIVE, a directory nothing, and a name that begins with "." is
// also hidden.
unsigned default_stored_bits(bool directory, bool dot_name);

// The stored bits of an extended attribute's value: "0x" and hex digits
// (trailing zero bytes allowed), or a Samba blob's attribute word; nothing
// when the value has another form.
std::optional<unsigned> decode_dos_attrib(std::string_view value);

// The value that holds these stored bits, e.g. "0x22".
std::string encode_dos_attrib(unsigned stored_bits);

}  // namespace dos
