// How DOS attributes are kept on the host: hidden, system and archive in
// the extended attribute user.DOSATTRIB as "0x" and the bits in
// hexadecimal (the form Wine writes and Samba reads), or in Samba's own
// binary form (samba_attrib.h); read-only as the owner-write bit, or in
// that value, where Samba keeps it. Pure rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/attribute_bits.h"

namespace dos {

inline constexpr const char* kDosAttribName = "user.DOSATTRIB";
inline constexpr unsigned kStoredBits = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
// The bits that a value holds: the stored bits, and read-only as Samba
// keeps it.
inline constexpr unsigned kValueBits = kStoredBits | ATTR_READONLY;

// The stored bits of an entry without the extended attribute: a file has
// ATTR_ARCHIVE, a directory nothing, and a name that begins with "." is
// also hidden.
unsigned default_stored_bits(bool directory, bool dot_name);

// True for a host name that begins with "." and is not "." or "..": such a
// name is hidden by default. ("." and ".." stand for a directory under its
// own name, which decides.)
bool is_dot_name(std::string_view host_name);

// An entry's DOS attributes: the value's bits (nothing: the default for
// its kind and name), the directory bit, and read-only also when the owner
// may not write.
unsigned combine_attributes(bool directory, bool owner_writable, bool dot_name, std::optional<unsigned> stored);

// Where read-only goes when a change asks for it or not: in the value, the
// mode, or both. Cleared, it leaves both. Asked for, it stays where it is
// (the mode first, so a value that lacks it is not changed for it), else
// goes into a Samba blob, as Samba keeps it, else into the mode.
struct ReadOnlyPlace {
  bool in_value;
  bool owner_writable;
  bool operator==(const ReadOnlyPlace&) const = default;
};
ReadOnlyPlace read_only_place(bool read_only, bool owner_writable, bool in_value, bool samba_blob);

// The bits (kValueBits) of an extended attribute's value: "0x" and hex
// digits (trailing zero bytes allowed), or a Samba blob's attribute word;
// nothing when the value has another form.
std::optional<unsigned> decode_dos_attrib(std::string_view value);

// The value that holds these bits (kValueBits), e.g. "0x22".
std::string encode_dos_attrib(unsigned bits);

}  // namespace dos
