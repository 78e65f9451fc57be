// Host directories read into name tables, with a small per-process cache so
// that a walk does not list a directory again for every file in it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "dos/names.h"

namespace dos {

// dir and name joined by "/" ("/" and "x" give "/x").
std::string join_host(const std::string& dir, std::string_view name);

// What the entry at a host path is, as the layer sees it: a regular file, a
// directory, or a symbolic link to a directory. Nothing for anything else
// (other links, devices, pipes, sockets) and when it does not exist.
std::optional<EntryKind> entry_kind(const std::string& path);

class NameCache {
 public:
  // The name table of host directory dir. It is listed again only when the
  // directory has changed (another inode or modification time) since it was
  // last listed, or was changed so shortly before that a later change might
  // not show in its time. Null when it cannot be listed.
  std::shared_ptr<const NameTable> table(const std::string& dir);

  // How many times a directory has been listed: for tests and benchmarks.
  std::uint64_t listings() const { return listings_; }

 private:
  struct Slot {
    std::string dir;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    std::shared_ptr<const NameTable> table;
    std::uint64_t last_used = 0;
  };
  std::vector<Slot> slots_;
  std::uint64_t clock_ = 0;
  std::uint64_t listings_ = 0;
};

}  // namespace dos
