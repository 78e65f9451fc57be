/*
 * Tells devices from files by cutting a name down to its base and comparing that in upper case:
 * "c:\dl\nul.txt" becomes "nul.txt", then "nul", then "NUL".
 */
#include "common/device_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tools {

Device device_of(std::string_view name) {
  // The final colon goes first; otherwise the search below would take it for a separator and
  // "NUL:" would leave an empty base.
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  std::size_t last_separator = name.find_last_of("\\/:");
  if (last_separator != std::string_view::npos) name.remove_prefix(last_separator + 1);
  std::string base(name.substr(0, name.find('.')));
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (base == "NUL") return Device::kNul;
  if (base == "CON") return Device::kCon;
  static constexpr std::array<std::string_view, 9> kOthers = {
      "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  return std::find(kOthers.begin(), kOthers.end(), base) != kOthers.end() ? Device::kOther
                                                                          : Device::kNone;
}

}  // namespace tools
