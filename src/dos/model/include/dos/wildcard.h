// Search patterns and the attribute mask, as DOS's find services apply them.
// Pure rules.
#pragma once

#include <array>
#include <string_view>

namespace dos {

// True when text holds * or ?.
bool has_wildcard(std::string_view text);

// A pattern in DOS's fixed form: 8 places of base and 3 of extension,
// blank padded, upper case, each * filling the rest of its field with ?.
// The base runs to the first dot; a base over 8 or an extension over 3
// characters is cut, as DOS cuts them.
struct Pattern {
  std::array<char, 11> fields{};
  bool matches_every_name = false;  // every place is ?, as in "*.*"
};
Pattern make_pattern(std::string_view text);

// True when the DOS name (or "." or "..") matches: each place equal without
// regard to case, or ? in the pattern (which also matches a blank place).
// So "*.*" matches every name, "*" only names without an extension.
bool pattern_matches(const Pattern& pattern, std::string_view name);

// True when an entry with these attributes is found under mask: each of its
// hidden, system and directory bits must also be in mask; read-only and
// archive never exclude it.
bool mask_admits(unsigned attributes, unsigned mask);

}  // namespace dos
