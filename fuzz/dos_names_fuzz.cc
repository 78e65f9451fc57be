// The 8.3 names of one directory and DOS wildcard matching. The input is
// host names, one a line; the first line is also taken as a search pattern.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/names.h"
#include "dos/wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A directory never holds two entries of one name, nor a name with a
  // slash or a zero byte.
  std::set<std::string> names;
  std::vector<dos::HostEntry> hosts;
  std::string_view first_line = input.substr(0, input.find('\n'));
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t end = std::min(input.find('\n', at), input.size());
    std::string name(input.substr(at, end - at));
    at = end + 1;
    if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) continue;
    if (!names.insert(name).second) continue;
    auto kind = static_cast<dos::EntryKind>(hosts.size() % 3);
    hosts.push_back({name, kind});
  }

  dos::NameTable table(hosts);
  if (table.entries().size() != hosts.size()) __builtin_trap();
  const dos::Pattern pattern = dos::make_pattern(first_line);
  const dos::Pattern every = dos::make_pattern("*.*");
  std::set<std::string> seen;
  for (const dos::NameEntry& entry : table.entries()) {
    const std::string& dos = entry.dos;
    if (dos.empty() || dos.size() > 12 || !seen.insert(dos).second) __builtin_trap();
    if (!dos::is_short_name(dos) || dos != dos::upper_ascii(dos)) __builtin_trap();
    for (char c : dos)
      if (c != '.' && !dos::is_dos_name_char(static_cast<unsigned char>(c))) __builtin_trap();
    if (table.find_dos(dos) != &entry || table.find_dos(dos::lower_ascii(dos)) != &entry) __builtin_trap();
    if (table.find_host(entry.host) != &entry || table.find(dos) != &entry) __builtin_trap();
    // A name that is already an 8.3 name keeps it when no case twin does.
    if (dos::is_short_name(entry.host) && dos::upper_ascii(entry.host) != dos &&
        table.find_dos(entry.host) == nullptr)
      __builtin_trap();
    if (!dos::pattern_matches(every, dos) || !dos::pattern_matches(dos::make_pattern(dos), dos)) __builtin_trap();
    dos::pattern_matches(pattern, dos);
    dos::pattern_matches(pattern, entry.host);
  }
  if (!std::is_sorted(table.entries().begin(), table.entries().end(),
                      [](const dos::NameEntry& a, const dos::NameEntry& b) { return a.host < b.host; }))
    __builtin_trap();
  return 0;
}
