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
// A search that opens each file of a listing keeps the same facts, under
// the same rules, beside that listing in its order (ListedFacts) instead:
// a later search of the listing finds them there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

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
  // What searches of one listing read about its files, one fact per entry
  // in the listing's order, so that a later search of the same listing
  // finds them without a random access a file, and a walk, which searches
  // each listing's files once, pays a write in order for them.
  class ListedFacts {
   public:
    // The stored bits of entry index, that st describes now: the fact
    // kept for it when it still holds, else read() (kept for later when
    // its change time had settled at now).
    template <class Read>
    std::optional<unsigned> stored_bits(std::size_t index, const struct stat& st, const timespec& now, Read&& read);

   private:
    friend class AttributeMemo;
    struct Fact {
      dev_t device;
      ino_t inode;
      std::int64_t changed;  // nanoseconds
      std::uint32_t generation;  // the memo's when read; 0: none
      unsigned stored;
      bool has_stored;
    };
    ListedFacts(const AttributeMemo& memo, std::size_t entries) : memo_(memo), facts_(entries) {}
    const AttributeMemo& memo_;
    std::vector<Fact> facts_;
  };
  // The facts of listing (any object that stands for one listing of a
  // directory, kept alive here while its facts are) with room for entries;
  // the last kListingsKept listings given facts keep theirs.
  std::shared_ptr<ListedFacts> listed_facts(const std::shared_ptr<const void>& listing, std::size_t entries) {
    for (Listed& l : listed_)
      if (l.listing == listing) return l.facts;
    Listed fresh{listing, std::shared_ptr<ListedFacts>(new ListedFacts(*this, entries))};
    if (listed_.size() < kListingsKept) listed_.push_back(fresh);
    else listed_[next_listed_++ % kListingsKept] = fresh;
    return fresh.facts;
  }

  void forget(const struct stat& st) {
    if (Slot* slot = find(st.st_dev, st.st_ino)) erase(static_cast<std::size_t>(slot - slots_.data()));
    // Listed facts are not found by inode: all of them go.
    ++generation_;
  }

 private:
  // The facts in one array, open-addressed (linear probing), so that
  // remembering an inode allocates nothing once the array has grown.
  struct Slot {
    dev_t device;
    ino_t inode;
    std::int64_t changed;  // nanoseconds
    unsigned stored;
    bool has_stored;
    bool used;
  };
  std::size_t home(dev_t device, ino_t inode) const {
    std::uint64_t h = (static_cast<std::uint64_t>(inode) ^ (static_cast<std::uint64_t>(device) << 40)) *
                      0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 31)) & (slots_.size() - 1);
  }
  Slot* find(dev_t device, ino_t inode) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(device, inode);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.device == device && s.inode == inode) return &s;
    }
  }
  // Empties slot i and moves back the facts after it that it kept from
  // their home, so that no search stops short at the hole.
  void erase(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    slots_[i].used = false;
    --used_;
    for (std::size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
      const std::size_t k = home(slots_[j].device, slots_[j].inode);
      const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      slots_[j].used = false;
      i = j;
    }
  }
  void insert(const Slot& fact) {
    if (used_ >= capacity_) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      used_ = 0;
    }
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t i = home(fact.device, fact.inode);
    while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = fact;
    ++used_;
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old)
      if (s.used) insert(s);
  }

  static constexpr std::size_t kListingsKept = 4;
  struct Listed {
    std::shared_ptr<const void> listing;
    std::shared_ptr<ListedFacts> facts;
  };
  std::vector<Listed> listed_;
  std::size_t next_listed_ = 0;
  std::uint32_t generation_ = 1;

  std::vector<Slot> slots_;  // a power of two in size, at most three quarters used
  std::size_t used_ = 0;
  std::size_t capacity_ = 8192;
};

template <class Read>
std::optional<unsigned> AttributeMemo::stored_bits(const struct stat& st, Read&& read) {
  if (Slot* slot = find(st.st_dev, st.st_ino)) {
    if (slot->changed == nanoseconds(st.st_ctim))
      return slot->has_stored ? std::optional<unsigned>(slot->stored) : std::nullopt;
    erase(static_cast<std::size_t>(slot - slots_.data()));
  }
  std::optional<unsigned> stored = read();
  if (!settled(st.st_ctim, time_now())) return stored;
  insert(Slot{st.st_dev, st.st_ino, nanoseconds(st.st_ctim), stored.value_or(0), stored.has_value(), true});
  return stored;
}

template <class Read>
std::optional<unsigned> AttributeMemo::ListedFacts::stored_bits(std::size_t index, const struct stat& st,
                                                                const timespec& now, Read&& read) {
  Fact& f = facts_[index];
  const std::int64_t changed = nanoseconds(st.st_ctim);
  if (f.generation == memo_.generation_ && f.device == st.st_dev && f.inode == st.st_ino && f.changed == changed)
    return f.has_stored ? std::optional<unsigned>(f.stored) : std::nullopt;
  std::optional<unsigned> stored = read();
  f = Fact{st.st_dev, st.st_ino, changed, settled(st.st_ctim, now) ? memo_.generation_ : 0u, stored.value_or(0),
           stored.has_value()};
  return stored;
}

}  // namespace dos
