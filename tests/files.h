// Host files in tests: their bytes, and a stand-in for a full disk.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace testing_support {

// All the bytes of a host file (empty when it cannot be read).
std::string file_bytes(const std::string& path);

// The host file's user.DOSATTRIB value, "<none>" when it has none.
std::string dos_attrib_value(const std::string& path);

// The names in a directory, "." and ".." included.
std::set<std::string> directory_names(const std::string& path);

// Runs body with the process's file size limit at limit bytes and SIGXFSZ
// ignored, so that growing a file past it fails with EFBIG as a full disk
// fails with ENOSPC; then puts the limit and the signal back. Returns what
// body returned.
std::string with_file_size_limit(std::uint64_t limit, const std::function<std::string()>& body);

}  // namespace testing_support
