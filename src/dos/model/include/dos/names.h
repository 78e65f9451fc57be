// DOS 8.3 names for host names: which host names are already DOS names,
// the ~N aliases of the others, and the name table of one directory.
// Pure rules, no file system access.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// True for a byte that a DOS name may hold besides the dot: letters, digits
// and ! # $ % & ' ( ) - @ ^ _ { } ~ and the backquote. Never a blank, < > |,
// a control byte or a byte above 0x7F.
bool is_dos_name_char(unsigned char c);

// Only the letters a to z (A to Z) change.
constexpr char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string upper_ascii(std::string_view text);
std::string lower_ascii(std::string_view text);

// True when name is a valid 8.3 name in any case: a base of 1 to 8 DOS name
// characters and, optionally, a dot and an extension of 1 to 3.
bool is_short_name(std::string_view name);

// What an alias is made of: up to 6 characters of the base and up to 3 of
// the extension, upper case, every character a DOS name may hold.
struct AliasStem {
  std::string prefix;
  std::string extension;
  bool operator==(const AliasStem&) const = default;
};

// The stem of a host name: leading dots dropped, the extension what follows
// the last dot, blanks and dots dropped from the base, any other character
// that a DOS name cannot hold turned into '_'.
AliasStem alias_stem(std::string_view host_name);

// The alias with number n (n >= 1): the prefix, shortened so that "~n" fits
// in 8 characters, then "~n", then "." and the extension if there is one.
std::string alias_name(const AliasStem& stem, unsigned n);

// The host names of the archivers' half-written copies (a hidden name with
// kScratchLetters letters and digits drawn at random after this prefix; six
// in names of earlier versions). A copy that a killed archiver left behind
// is not an archive of the user's, so no search presents it.
inline constexpr std::string_view kScratchPrefix = ".zelvo-arj-";
inline constexpr std::size_t kScratchLetters = 12;
bool is_scratch_name(std::string_view host_name);

enum class EntryKind : std::uint8_t { kFile, kDirectory, kLinkToDirectory };

struct HostEntry {
  std::string host;
  EntryKind kind = EntryKind::kFile;
};

struct NameEntry {
  std::string host;
  std::string dos;
  EntryKind kind = EntryKind::kFile;
};

// The names of one directory: its host entries sorted by host name (byte
// order), each with its DOS name.
//
// A host name that is an 8.3 name keeps it, in upper case; of several that
// upper-case alike the all-upper-case one keeps it, then the all-lower-case
// one, then the first in byte order. Every other name gets an alias, and
// the rule for its number is this:
//
// - The more digits N has, the shorter the prefix: "~N" and up to 6, 5, 4,
//   3, 2, 1 or 0 characters of the stem's prefix for N of 1 to 7 digits.
// - A space is the set of aliases that share an extension, a prefix as the
//   alias shows it, and a count of digits: ABCDEF~1.TXT to ABCDEF~9.TXT is
//   one, ABCDE~10.TXT to ABCDE~99.TXT another. A stem's names take its space
//   of one digit first, and one of more digits only when those of fewer are
//   full. So stem ABCDEF meets stem ABCDE in ABCDE~10 to ABCDE~99, both meet
//   ABCD in ABCD~100 to ABCD~999, and so on; stem AB has its spaces to
//   itself up to AB~9999.
// - Within a space the names are served longest stem first, stems of the
//   same length in byte order, the names of one stem in byte order. Each
//   takes the space's next number, skipping a number whose alias a host
//   name already has as its plain name.
//
// Hence a name's alias depends only on the plain names and on the names of
// its extension whose stem begins with the prefix that its alias shows, so
// entries elsewhere in the directory come and go without moving it. Names
// of a shorter stem do not move it either: they queue behind it in every
// space that they share. Aliases never meet plain names or each other, so
// every DOS name in the directory is unique. A name that finds every space
// of its stem full (some ten million names of one extension) has no DOS
// name and is left out of the table, as DOS could not show it.
class NameTable {
 public:
  explicit NameTable(std::vector<HostEntry> entries);

  const std::vector<NameEntry>& entries() const { return entries_; }

  // The entry whose DOS name is name (in any case); null when none.
  const NameEntry* find_dos(std::string_view name) const;
  // The entry whose host name is name: the exact spelling first, else the
  // first in byte order that equals it without regard to case; null when
  // none.
  const NameEntry* find_long(std::string_view name) const;
  // A typed name: the DOS name wins over a long name. Null when neither.
  const NameEntry* find(std::string_view name) const;
  // The entry with exactly this host name; null when none.
  const NameEntry* find_host(std::string_view host) const;

 private:
  const std::vector<std::uint32_t>& by_dos() const;

  std::vector<NameEntry> entries_;
  mutable std::once_flag by_dos_made_;
  mutable std::vector<std::uint32_t> by_dos_;  // indices into entries_, sorted by DOS name, once asked for
};

}  // namespace dos
