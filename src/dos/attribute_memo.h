// The DOS attribute bits last read from files' user.DOSATTRIB (hidden,
// system, archive, and read-only where Samba keeps it there), so that a
// walk's second search of a directory, and the questions asked about a file
// just found, need not read the extended attribute again.
//
// What is remembered, and when it is still true:
// - The fact is "inode (device, inode) had this stored value, or none".
//   Nothing that comes from a name or the mode is remembered: the dot-name
//   default, read-only by the mode and the directory bit come from the name
//   and stat in hand at every question (see combine_attributes), so an
//   inode seen as "." or under another name answers the same.
// - It holds while the inode's change time is the one it was read at: any
//   change of an extended attribute or mode moves the change time.
// - It is kept only when read after the change time's granularity had
//   passed (see change_time.h); a value read sooner is used once and
//   forgotten.
// - A change that this process makes drops the fact (forget), whatever the
//   clock did.
// Bounded: emptied when full; it holds twice the largest directory searched,
// so that a walk's second search of a directory still finds the first one's
// values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>

#include "dos/change_time.h"

namespace dos {

class AttributeMemo {
 public:
  // The stored bits of the inode that st describes: the remembered value
  // when it still holds, else read() (which gives the bits, or nothing when
  // the inode has no value).
  template <class Read>
  std::optional<unsigned> stored_bits(const struct stat& st, Read&& read);

  void make_room_for(std::size_t entries) { capacity_ = std::max(capacity_, 2 * entries); }
  void forget(const struct stat& st) { entries_.erase(Key{st.st_dev, st.st_ino}); }

 private:
  struct Key {
    dev_t device;
    ino_t inode;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<ino_t>()(k.inode) ^ (std::hash<dev_t>()(k.device) << 1); }
  };
  struct Entry {
    timespec changed;
    std::optional<unsigned> stored;
  };
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::size_t capacity_ = 8192;
};

template <class Read>
std::optional<unsigned> AttributeMemo::stored_bits(const struct stat& st, Read&& read) {
  const Key key{st.st_dev, st.st_ino};
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    if (nanoseconds(it->second.changed) == nanoseconds(st.st_ctim)) return it->second.stored;
    entries_.erase(it);
  }
  std::optional<unsigned> stored = read();
  if (!settled(st.st_ctim, time_now())) return stored;
  if (entries_.size() >= capacity_) entries_.clear();
  entries_.emplace(key, Entry{st.st_ctim, stored});
  return stored;
}

}  // namespace dos
