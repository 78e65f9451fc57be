#include "dos/names.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace dos {

namespace {

constexpr std::size_t kPrefixMax = 6;
constexpr std::size_t kExtensionMax = 3;

bool all_dos_chars(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_dos_name_char(static_cast<unsigned char>(c)); });
}

bool equal_without_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper_char(a[i]) != upper_char(b[i])) return false;
  return true;
}

// Which of several host names with the same upper-case form keeps it: the
// all-upper-case one, then the all-lower-case one, then the rest in byte
// order (the caller visits them in byte order).
int plain_rank(const std::string& host) {
  if (host == upper_ascii(host)) return 0;
  if (host == lower_ascii(host)) return 1;
  return 2;
}

// N has 1 to 7 digits: "~" and seven digits fill a base of 8.
constexpr unsigned kDigitsMax = 7;

// The least number of this many digits.
unsigned lowest(unsigned digits) {
  unsigned n = 1;
  while (--digits > 0) n *= 10;
  return n;
}

// The part of the prefix that an alias with a number of this many digits
// shows: "~" and the digits take the rest of the 8 characters.
std::string_view shown_prefix(const AliasStem& stem, std::size_t digits) {
  return std::string_view(stem.prefix).substr(0, digits < 8 ? 7 - digits : 0);
}

// An alias is at most 8 characters, a dot and 3; a number beyond 7 digits
// (which no space gives) shows no prefix.
constexpr std::size_t kAliasMax = 32;

// The alias with number n of the stem written into out; its size returned.
std::size_t alias_into(char* out, const AliasStem& stem, unsigned n) {
  char digits[16];
  const std::size_t count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  const std::string_view prefix = shown_prefix(stem, count);
  std::size_t size = 0;
  std::memcpy(out, prefix.data(), prefix.size());
  size += prefix.size();
  out[size++] = '~';
  std::memcpy(out + size, digits, count);
  size += count;
  if (!stem.extension.empty()) {
    out[size++] = '.';
    std::memcpy(out + size, stem.extension.data(), stem.extension.size());
    size += stem.extension.size();
  }
  return size;
}

// A space: the count of digits, the prefix as its aliases show it, and the
// extension.
std::string space_key(const AliasStem& stem, unsigned digits) {
  std::string key(1, static_cast<char>('0' + digits));
  key += shown_prefix(stem, digits);
  key += '.';
  key += stem.extension;
  return key;
}

// A stem as the queue of waiting names holds it: in place, so that sorting
// the queue moves no strings.
struct WaitingStem {
  char prefix[kPrefixMax];
  char extension[kExtensionMax];
  std::uint8_t prefix_size;
  std::uint8_t extension_size;
  std::uint32_t index;

  std::string_view prefix_text() const { return {prefix, prefix_size}; }
  std::string_view extension_text() const { return {extension, extension_size}; }
  // Compared whole, sizes included: the bytes past a stem's sizes are zeros.
  bool same_stem(const WaitingStem& other) const {
    return std::memcmp(prefix, other.prefix, offsetof(WaitingStem, extension_size) + 1) == 0;
  }
};

static_assert(offsetof(WaitingStem, extension_size) == kPrefixMax + kExtensionMax + 1);

std::pair<std::size_t, std::size_t> stem_into(std::string_view host_name, char* prefix, char* extension);

WaitingStem waiting_stem(std::string_view host, std::uint32_t index) {
  WaitingStem w{};
  const auto [prefix_size, extension_size] = stem_into(host, w.prefix, w.extension);
  w.prefix_size = static_cast<std::uint8_t>(prefix_size);
  w.extension_size = static_cast<std::uint8_t>(extension_size);
  w.index = index;
  return w;
}

// The entries without a DOS name, in the order that they are served: by
// stem (each distinct stem once, then the names put in the order of their
// stems: longest first, then in byte order; the extension only makes the
// order total, as spaces of two never meet), each stem's names in host
// order as the entries come. Only the distinct stems are sorted, which in a
// directory of many like names are few.
std::vector<WaitingStem> waiting_for_aliases(const std::vector<NameEntry>& entries) {
  std::vector<WaitingStem> stems;
  std::vector<std::uint32_t> stem_of(entries.size());
  std::unordered_map<std::string, std::uint32_t> stem_number;
  std::size_t waiting_count = 0;
  // Names of one stem often come one after another in host order: each is
  // compared with the last one's stem before the map is asked.
  std::uint32_t last_stem = 0;
  bool have_last = false;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].dos.empty()) continue;
    const WaitingStem w = waiting_stem(entries[i].host, i);
    ++waiting_count;
    if (have_last && stems[last_stem].same_stem(w)) {
      stem_of[i] = last_stem;
      continue;
    }
    std::string key(w.prefix_text());
    key += '.';
    key.append(w.extension_text());
    auto [it, inserted] = stem_number.try_emplace(std::move(key), static_cast<std::uint32_t>(stems.size()));
    if (inserted) stems.push_back(w);
    stem_of[i] = last_stem = it->second;
    have_last = true;
  }
  std::vector<std::uint32_t> stem_order(stems.size());
  for (std::uint32_t k = 0; k < stem_order.size(); ++k) stem_order[k] = k;
  std::sort(stem_order.begin(), stem_order.end(), [&stems](std::uint32_t x, std::uint32_t y) {
    const WaitingStem& a = stems[x];
    const WaitingStem& b = stems[y];
    if (a.prefix_size != b.prefix_size) return a.prefix_size > b.prefix_size;
    if (a.prefix_text() != b.prefix_text()) return a.prefix_text() < b.prefix_text();
    return a.extension_text() < b.extension_text();
  });
  // Where each stem's names begin in the queue.
  std::vector<std::size_t> start(stems.size() + 1, 0);
  for (std::uint32_t i = 0; i < entries.size(); ++i)
    if (entries[i].dos.empty()) ++start[stem_of[i] + 1];
  {
    std::vector<std::size_t> counts(start.begin() + 1, start.end());
    std::size_t at = 0;
    for (std::uint32_t k : stem_order) {
      start[k] = at;
      at += counts[k];
    }
  }
  std::vector<WaitingStem> waiting(waiting_count);
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].dos.empty()) continue;
    WaitingStem& w = waiting[start[stem_of[i]]++];
    w = stems[stem_of[i]];
    w.index = i;
  }
  return waiting;
}

// Gives every entry without a DOS name the next number of the first space
// of its stem that is not full, serving the names of a space longest stem
// first, then stems in byte order, then host names in byte order (entries
// are sorted by host name). A name that finds every space full is removed.
void give_aliases(std::vector<NameEntry>& entries, const std::unordered_set<std::string>& taken) {
  const std::vector<WaitingStem> waiting = waiting_for_aliases(entries);
  // The next free number of each space; at the space's end when it is full.
  std::unordered_map<std::string, unsigned> next_in_space;
  // The names of one stem come together, and a space once full stays full,
  // so each stem resumes at the space where its last name found room, and
  // keeps that space's counter at hand until it is full (the map's
  // elements stay where they are as it grows).
  const WaitingStem* current = nullptr;
  AliasStem stem;
  unsigned digits = 1;
  unsigned* counter = nullptr;
  for (const WaitingStem& w : waiting) {
    if (current == nullptr || !current->same_stem(w)) {
      current = &w;
      stem.prefix.assign(w.prefix_text());
      stem.extension.assign(w.extension_text());
      digits = 1;
      counter = nullptr;
    }
    bool found = false;
    while (digits <= kDigitsMax) {
      if (counter == nullptr)
        counter = &next_in_space.try_emplace(space_key(stem, digits), lowest(digits)).first->second;
      const unsigned end = lowest(digits + 1);
      if (!taken.empty())
        while (*counter < end && taken.count(alias_name(stem, *counter)) != 0) ++*counter;
      if (*counter < end) {
        found = true;
        break;
      }
      ++digits;
      counter = nullptr;
    }
    if (found) {
      char alias[kAliasMax];
      entries[w.index].dos.assign(alias, alias_into(alias, stem, (*counter)++));
    }
  }
  std::erase_if(entries, [](const NameEntry& e) { return e.dos.empty(); });
}

}  // namespace

bool is_scratch_name(std::string_view host_name) {
  const std::size_t letters = host_name.size() - std::min(host_name.size(), kScratchPrefix.size());
  return (letters == kScratchLetters || letters == 6) && host_name.starts_with(kScratchPrefix);
}

namespace {

// is_dos_name_char for every byte, worked out once.
struct DosNameChars {
  bool allowed[256] = {};
  constexpr DosNameChars() {
    for (unsigned c = 'A'; c <= 'Z'; ++c) allowed[c] = allowed[c - 'A' + 'a'] = true;
    for (unsigned c = '0'; c <= '9'; ++c) allowed[c] = true;
    for (char c : std::string_view("!#$%&'()-@^_{}~`")) allowed[static_cast<unsigned char>(c)] = true;
  }
};
constexpr DosNameChars kDosNameChars;

}  // namespace

bool is_dos_name_char(unsigned char c) { return kDosNameChars.allowed[c]; }

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_char(c);
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_char(c);
  return out;
}

bool is_short_name(std::string_view name) {
  // One pass: the base up to the first dot ('.' is no DOS name character,
  // so a second dot fails the extension).
  std::size_t dot = 0;
  for (; dot < name.size() && name[dot] != '.'; ++dot)
    if (dot == 8 || !is_dos_name_char(static_cast<unsigned char>(name[dot]))) return false;
  if (dot == 0) return false;
  if (dot == name.size()) return true;
  const std::size_t ext = name.size() - dot - 1;
  return ext != 0 && ext <= kExtensionMax && all_dos_chars(name.substr(dot + 1));
}

namespace {

// What each byte of a host name becomes in a stem: itself in upper case,
// '_' where a DOS name cannot hold it, 0 for a blank or a dot (dropped).
struct StemChars {
  char to[256] = {};
  constexpr StemChars() {
    for (unsigned c = 0; c < 256; ++c)
      to[c] = kDosNameChars.allowed[c] ? upper_char(static_cast<char>(c)) : c == ' ' || c == '.' ? '\0' : '_';
  }
};
constexpr StemChars kStemChars;

// The stem's prefix and extension written into fixed buffers of
// kPrefixMax and kExtensionMax; their sizes returned.
std::pair<std::size_t, std::size_t> stem_into(std::string_view host_name, char* prefix, char* extension) {
  const std::size_t size = host_name.size();
  std::size_t start = 0;
  while (start < size && host_name[start] == '.') ++start;
  std::size_t dot = size;
  for (std::size_t k = size; k > start; --k)
    if (host_name[k - 1] == '.') {
      dot = k - 1;
      break;
    }
  auto take = [&host_name](std::size_t from, std::size_t end, std::size_t max, char* to) {
    std::size_t taken = 0;
    for (std::size_t k = from; k < end && taken < max; ++k)
      if (const char c = kStemChars.to[static_cast<unsigned char>(host_name[k])]) to[taken++] = c;
    return taken;
  };
  return {take(start, dot, kPrefixMax, prefix), dot == size ? 0 : take(dot + 1, size, kExtensionMax, extension)};
}

}  // namespace

AliasStem alias_stem(std::string_view host_name) {
  char prefix[kPrefixMax];
  char extension[kExtensionMax];
  const auto [prefix_size, extension_size] = stem_into(host_name, prefix, extension);
  return AliasStem{std::string(prefix, prefix_size), std::string(extension, extension_size)};
}

std::string alias_name(const AliasStem& stem, unsigned n) {
  char alias[kAliasMax];
  return std::string(alias, alias_into(alias, stem, n));
}

namespace {

// Eight bytes of name from offset at, high byte first, zeros after its end.
std::uint64_t eight_bytes(const std::string& name, std::size_t at) {
  if constexpr (std::endian::native == std::endian::little) {
    if (name.size() >= at + 8) {
      std::uint64_t head;
      std::memcpy(&head, name.data() + at, sizeof head);
      return __builtin_bswap64(head);
    }
  }
  std::uint64_t head = 0;
  for (std::size_t k = at; k < at + 8; ++k) head = head << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
  return head;
}

}  // namespace

namespace {

// The order of the entries by host name, as indexes.
std::vector<std::uint32_t> host_order(const std::vector<HostEntry>& entries) {
  // Sorted through keys of eight bytes of each name (no name holds a zero
  // byte, so a shorter name comes first), so that the sort moves no strings
  // and never compares them: the names whose keys are equal, and only
  // those, are sorted again by their next eight bytes. Names are unique, so
  // every run of equal keys ends. Many names that share a long start (Notes
  // about item 1, Notes about item 2, ...) cost a few sorts of numbers.
  struct SortKey {
    std::uint64_t head;
    std::uint32_t index;
  };
  std::vector<SortKey> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = {eight_bytes(entries[i].host, 0), i};
  struct Run {
    std::size_t begin, end, depth;
  };
  std::vector<Run> runs{{0, order.size(), 0}};
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    if (run.depth > 0)
      for (std::size_t i = run.begin; i < run.end; ++i)
        order[i].head = eight_bytes(entries[order[i].index].host, run.depth);
    // A run whose keys are all equal (names that share their next eight
    // bytes, as many do) goes on to the next eight unsorted.
    const auto first = order.begin() + static_cast<std::ptrdiff_t>(run.begin);
    const auto last = order.begin() + static_cast<std::ptrdiff_t>(run.end);
    if (std::adjacent_find(first, last, [](const SortKey& a, const SortKey& b) { return a.head != b.head; }) != last)
      std::sort(first, last, [](const SortKey& a, const SortKey& b) { return a.head < b.head; });
    for (std::size_t at = run.begin; at < run.end;) {
      std::size_t same = at + 1;
      bool goes_on = entries[order[at].index].host.size() > run.depth + 8;
      for (; same < run.end && order[same].head == order[at].head; ++same)
        goes_on = goes_on || entries[order[same].index].host.size() > run.depth + 8;
      // Equal names (which a listing never gives) end the run when they end.
      if (same - at > 1 && goes_on) runs.push_back({at, same, run.depth + 8});
      at = same;
    }
  }
  std::vector<std::uint32_t> indexes;
  indexes.reserve(order.size());
  for (const SortKey& k : order) indexes.push_back(k.index);
  return indexes;
}

// Gives the entries whose host names are 8.3 names those names; returns the
// ones that have the form of an alias, whose numbers aliases skip.
std::unordered_set<std::string> keep_plain_names(std::vector<NameEntry>& entries) {
  // Host names that are already 8.3 names keep them, one per upper-case
  // form: the upper-case forms sorted in place, each run of equal ones
  // giving its form to the best of them. Only the runs matter, not their
  // order, so the forms are compared as numbers (zeros after the name).
  struct Plain {
    char text[12];
    std::uint8_t size;
    std::uint32_t index;
    std::string_view view() const { return {text, size}; }
    std::uint64_t head() const {
      std::uint64_t h;
      std::memcpy(&h, text, sizeof h);
      return h;
    }
    std::uint32_t tail() const {
      std::uint32_t t;
      std::memcpy(&t, text + 8, sizeof t);
      return t;
    }
  };
  std::vector<Plain> plain;
  plain.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const std::string& host = entries[i].host;
    if (!is_short_name(host)) continue;
    Plain p{};
    for (std::size_t k = 0; k < host.size(); ++k) p.text[k] = upper_char(host[k]);
    p.size = static_cast<std::uint8_t>(host.size());
    p.index = i;
    plain.push_back(p);
  }
  std::sort(plain.begin(), plain.end(), [](const Plain& a, const Plain& b) {
    if (a.head() != b.head()) return a.head() < b.head();
    if (a.tail() != b.tail()) return a.tail() < b.tail();
    return a.index < b.index;
  });
  // Plain names that have the form of an alias: their numbers are skipped.
  std::unordered_set<std::string> taken;
  for (std::size_t at = 0; at < plain.size();) {
    std::size_t owner = at;
    std::size_t end = at + 1;
    for (; end < plain.size() && plain[end].view() == plain[at].view(); ++end)
      if (plain_rank(entries[plain[end].index].host) < plain_rank(entries[plain[owner].index].host)) owner = end;
    const std::string_view name = plain[at].view();
    entries[plain[owner].index].dos.assign(name);
    if (name.find('~') != std::string_view::npos) taken.emplace(name);
    at = end;
  }

  return taken;
}

}  // namespace

NameTable::NameTable(std::vector<HostEntry> entries) {
  const std::vector<std::uint32_t> order = host_order(entries);
  entries_.reserve(entries.size());
  for (std::uint32_t i : order) entries_.push_back({std::move(entries[i].host), std::string(), entries[i].kind});
  const std::unordered_set<std::string> taken = keep_plain_names(entries_);
  give_aliases(entries_, taken);
}

// The order by DOS name is made on the first lookup by DOS name: a walk,
// which presents every entry in host order, never needs it.
const std::vector<std::uint32_t>& NameTable::by_dos() const {
  std::call_once(by_dos_made_, [this] {
    by_dos_.resize(entries_.size());
    for (std::uint32_t i = 0; i < by_dos_.size(); ++i) by_dos_[i] = i;
    std::sort(by_dos_.begin(), by_dos_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return entries_[a].dos < entries_[b].dos; });
  });
  return by_dos_;
}

const NameEntry* NameTable::find_dos(std::string_view name) const {
  std::string key = upper_ascii(name);
  const std::vector<std::uint32_t>& order = by_dos();
  auto it = std::lower_bound(order.begin(), order.end(), key,
                             [this](std::uint32_t i, const std::string& k) { return entries_[i].dos < k; });
  if (it == order.end() || entries_[*it].dos != key) return nullptr;
  return &entries_[*it];
}

const NameEntry* NameTable::find_host(std::string_view host) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), host,
                             [](const NameEntry& e, std::string_view h) { return e.host < h; });
  if (it == entries_.end() || it->host != host) return nullptr;
  return &*it;
}

const NameEntry* NameTable::find_long(std::string_view name) const {
  if (const NameEntry* exact = find_host(name)) return exact;
  for (const NameEntry& e : entries_)
    if (equal_without_case(e.host, name)) return &e;
  return nullptr;
}

const NameEntry* NameTable::find(std::string_view name) const {
  if (const NameEntry* e = find_dos(name)) return e;
  return find_long(name);
}

}  // namespace dos
