// The listing that the chain floors make before their first change, so that
// a copy renamed over its archive is never met as one more archive.
#pragma once

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace floor_listing {

// The names in dir that end in suffix, each after prefix (a folder and
// "/" makes paths of them).
inline std::vector<std::string> names_ending(DIR* dir, const char* suffix, const std::string& prefix = "") {
  const std::size_t length = std::strlen(suffix);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::size_t n = std::strlen(entry->d_name);
    if (n >= length && std::strcmp(entry->d_name + n - length, suffix) == 0) names.push_back(prefix + entry->d_name);
  }
  return names;
}

}  // namespace floor_listing
