#include "dos/samba_attrib.h"

#include <cstdio>

#include "dos/attributes.h"

namespace dos {

namespace {

// Where the parts of a well-formed blob lie.
struct Layout {
  std::size_t hex_size;  // attrib_hex without its zero
  std::size_t version;   // offset of the version and the selector
  std::size_t fields;    // offset of the version's fields
  std::size_t word;      // offset of the attribute word
};

// Per version: the bytes of its fixed fields, where the attribute word lies
// among them, and whether a zero-terminated name follows.
struct Shape {
  std::size_t fixed;
  std::size_t word;
  bool name;
};
constexpr Shape kShapes[] = {
    {40, 0, false},  // 1
    {52, 4, true},   // 2
    {44, 4, false},  // 3
    {24, 4, false},  // 4
    {16, 4, false},  // 5
};

std::size_t aligned(std::size_t offset, std::size_t to) { return (offset + to - 1) / to * to; }

std::uint32_t get_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::optional<Layout> layout_of(std::string_view value) {
  const std::size_t zero = value.find('\0');
  if (zero == std::string_view::npos) return std::nullopt;
  Layout layout{zero, aligned(zero + 1, 2), 0, 0};
  if (value.size() < layout.version + 4) return std::nullopt;
  const std::uint32_t version = get_le(value, layout.version, 2);
  if (version < 1 || version > 5 || get_le(value, layout.version + 2, 2) != version) return std::nullopt;
  const Shape& shape = kShapes[version - 1];
  layout.fields = aligned(layout.version + 4, 4);
  if (value.size() < layout.fields || value.size() - layout.fields < shape.fixed) return std::nullopt;
  if (shape.name && value.find('\0', layout.fields + shape.fixed) == std::string_view::npos) return std::nullopt;
  layout.word = layout.fields + shape.word;
  return layout;
}

}  // namespace

std::optional<std::uint32_t> samba_attribute_word(std::string_view value) {
  std::optional<Layout> layout = layout_of(value);
  if (!layout) return std::nullopt;
  return get_le(value, layout->word, 4);
}

std::optional<std::string> samba_with_stored_bits(std::string_view value, unsigned bits) {
  std::optional<Layout> layout = layout_of(value);
  if (!layout) return std::nullopt;
  const std::uint32_t word = (get_le(value, layout->word, 4) & ~std::uint32_t{kValueBits}) | (bits & kValueBits);
  std::string out(value);
  if (layout->hex_size != 0) {
    char text[16];
    const std::size_t size = static_cast<std::size_t>(std::snprintf(text, sizeof text, "0x%x", word));
    if (size == layout->hex_size) {
      out.replace(0, size, text, size);
    } else {
      // A text of another length moves the version and the fields; they
      // keep their alignment, with zero padding as Samba writes it.
      out.assign(text, size + 1);
      out.resize(aligned(out.size(), 2), '\0');
      out.append(value.substr(layout->version, 4));
      out.resize(aligned(out.size(), 4), '\0');
      const std::size_t moved_fields = out.size();
      out.append(value.substr(layout->fields));
      layout->word = layout->word - layout->fields + moved_fields;
    }
  }
  put32(out, layout->word, word);
  return out;
}

}  // namespace dos
