// Host files in tests: their bytes, snapshots of trees, and a stand-in for
// a full disk.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>

namespace testing_support {

// All the bytes of a host file (empty when it cannot be read).
std::string file_bytes(const std::string& path);

// The bytes of a file of the source tree, by its path relative to the top.
std::string source_file(const std::string& relative);

// The host file's user.DOSATTRIB value, "<none>" when it has none.
std::string dos_attrib_value(const std::string& path);

// The names in a directory, "." and ".." included.
std::set<std::string> directory_names(const std::string& path);

// What a test compares of one host entry: never its change time, and of a
// directory neither its time nor its bytes (archivers add and rename files).
struct EntryFacts {
  std::string kind;  // "file", "link", "dir" or "other"
  mode_t mode = 0;
  std::int64_t mtime_ns = 0;
  std::string xattrs;
  std::string bytes;  // contents of a file, target of a link
  bool operator==(const EntryFacts&) const = default;
};
using Snapshot = std::map<std::string, EntryFacts>;

// Every entry below dir, links not followed, by path relative to dir.
Snapshot snapshot(const std::string& dir);

// Whether a process other than this one has the host file open (seen in
// /proc, by the file's device and inode).
bool opened_elsewhere(const std::string& path);

// Runs body with the process's file size limit at limit bytes and SIGXFSZ
// ignored, so that growing a file past it fails with EFBIG as a full disk
// fails with ENOSPC; then puts the limit and the signal back. Returns what
// body returned.
std::string with_file_size_limit(std::uint64_t limit, const std::function<std::string()>& body);

// size bytes that no compression shrinks (a fixed xorshift sequence), so
// that archives of them take real room.
std::string noise(std::size_t size);

}  // namespace testing_support
