/*
 * Matches DOS names against wildcard patterns by spreading both over 11 upper-case, blank-padded
 * positions, 8 for the base and 3 for the extension, and comparing them one by one. The attribute
 * mask is a separate filter that looks at no names.
 */
#include "dos/wildcard.h"

#include <algorithm>

#include "dos/names.h"
#include "dos/attribute_bits.h"

namespace dos {

namespace {

// The name or pattern split into its two blank-padded fields; * expands to
// ? only in a pattern. "." and ".." are a base without an extension.
std::array<char, 11> to_fields(std::string_view text, bool expand_star) {
  std::array<char, 11> f;
  f.fill(' ');
  std::size_t dot = (text == "." || text == "..") ? std::string_view::npos : text.find('.');
  auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
    // Characters beyond the width of the field are dropped.
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      if (expand_star && part[i] == '*') {
        // The star fills the rest of its field and ends it, so "a*b" equals "a*".
        for (std::size_t j = i; j < width; ++j) f[at + j] = '?';
        return;
      }
      f[at + i] = upper_char(part[i]);
    }
  };
  fill(text.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) fill(text.substr(dot + 1), 8, 3);
  return f;
}

}  // namespace

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

Pattern make_pattern(std::string_view text) {
  Pattern pattern{to_fields(text, true)};
  pattern.matches_every_name = std::all_of(pattern.fields.begin(), pattern.fields.end(), [](char c) { return c == '?'; });
  return pattern;
}

bool pattern_matches(const Pattern& pattern, std::string_view name) {
  // Eleven question marks, as from "*.*", accept anything, so the name need not be split.
  if (pattern.matches_every_name) return true;
  std::array<char, 11> f = to_fields(name, false);
  for (std::size_t i = 0; i < f.size(); ++i)
    if (pattern.fields[i] != '?' && pattern.fields[i] != f[i]) return false;
  return true;
}

bool mask_admits(unsigned attributes, unsigned mask) {
  // What remains are restricted bits that the mask lacks; one is enough to refuse the entry.
  return (attributes & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~mask) == 0;
}

}  // namespace dos
