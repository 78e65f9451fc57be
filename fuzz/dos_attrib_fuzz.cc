// A user.DOSATTRIB value, in the text form or as a Samba blob, read and
// given new bits (read-only, hidden, system, archive). The first byte picks
// the bits; the rest is the value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/attributes.h"
#include "dos/samba_attrib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned bits = data[0] & dos::kValueBits;
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<unsigned> read = dos::decode_dos_attrib(value);
  if (read && (*read & ~dos::kValueBits) != 0) __builtin_trap();
  std::optional<std::uint32_t> word = dos::samba_attribute_word(value);
  std::optional<std::string> changed = dos::samba_with_stored_bits(value, bits);
  // Exactly the blobs can be changed; the change reads back, keeps the
  // word's other bits, and is the same when done twice.
  if (word.has_value() != changed.has_value()) __builtin_trap();
  if (!changed) return 0;
  if (read != (*word & dos::kValueBits)) __builtin_trap();
  std::optional<std::uint32_t> new_word = dos::samba_attribute_word(*changed);
  if (!new_word || *new_word != ((*word & ~std::uint32_t{dos::kValueBits}) | bits)) __builtin_trap();
  if (dos::decode_dos_attrib(*changed) != bits) __builtin_trap();
  if (dos::samba_with_stored_bits(*changed, bits) != changed) __builtin_trap();
  return 0;
}
