// Host directories read into name tables, with a small per-process cache so
// that a walk does not list a directory again for every file in it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "dos/held_directory.h"
#include "dos/names.h"

namespace dos {

// dir and name joined by "/" ("/" and "x" give "/x").
std::string join_host(const std::string& dir, std::string_view name);

// What a name table was listed as: the directory and its change time then.
struct ListingStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  bool settled = false;  // listed after the change time's granularity had passed
};

class NameCache {
 public:
  // The name table of host directory dir. Null when it cannot be listed
  // (a listing that fails part way is no listing).
  //
  // A table is kept for later lookups as the listing of "directory (device,
  // inode) as of change time C". It holds while that directory has that
  // change time: adding, removing or renaming an
  // entry moves the change time, which, unlike the modification time, no
  // program can set back. A listing made within the change time's
  // granularity of the directory's last change (change_time.h) is used
  // once and not kept, since a change in the same tick leaves the time as
  // it was.
  //
  // known, with known_stamp, is a table that a search of the same
  // directory holds (a walk's subdirectory pass, for its file pass): it is
  // taken instead of a listing while it holds, whatever the cache has let
  // go meanwhile. stamp, when given, receives what the table returned holds
  // for, and seen the directory's stat as the table was taken or checked.
  std::shared_ptr<const NameTable> table(HeldDirectory& dir, ListingStamp* stamp = nullptr,
                                         const std::shared_ptr<const NameTable>& known = nullptr,
                                         const ListingStamp& known_stamp = {}, struct stat* seen = nullptr);

  // How many times a directory has been listed: for tests and benchmarks.
  std::uint64_t listings() const { return listings_; }

 private:
  struct Slot {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    std::shared_ptr<const NameTable> table;
    std::uint64_t last_used = 0;
  };
  std::vector<Slot> slots_;
  std::uint64_t clock_ = 0;
  std::uint64_t listings_ = 0;
};

}  // namespace dos
