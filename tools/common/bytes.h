// Little-endian fields, as both archive formats store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

inline std::uint64_t get_le(const unsigned char* p, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

inline std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(get_le(p, 2)); }
inline std::uint32_t get32(const unsigned char* p) { return static_cast<std::uint32_t>(get_le(p, 4)); }
inline std::uint64_t get64(const unsigned char* p) { return get_le(p, 8); }

// Appends value's low width bytes, low byte first.
inline void put_le(std::string& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace tools
