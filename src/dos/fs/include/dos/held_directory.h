// Directories that the layer holds open, so that everything below a
// directory that a search has reached is opened relative to it, one part at
// a time, never through a symbolic link and never outside it.
//
// What is held, and when it is still true:
// - A directory reached from a path as the user typed it (links followed,
//   as find -H takes its arguments) is the root of a chain; each directory
//   below it is opened beneath its parent without following a link.
// - A held directory is the directory that was opened: the descriptor
//   stays with it whatever the tree's names do meanwhile.
// - Deep trees need more descriptors than a process may have, so the least
//   recently used are let go beyond a budget. One that is needed again is
//   opened again the same way, and taken only when it is the very directory
//   (device and inode) that was held; else it is gone, as a vanished entry.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "dos/file_identity.h"

namespace dos {

// Opens name in the directory dir_fd without following a symbolic link and
// without leaving that directory: openat with O_NOFOLLOW, which for one
// part is enough; with O_PATH, openat2 with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS where the kernel has it.
// name is one part: no "/", not "." or "..". -1 with errno on failure; a
// trailing link fails (ELOOP), or, with O_PATH on a kernel without
// openat2, gives the link itself, which callers refuse by its type.
int open_beneath(int dir_fd, std::string_view name, int flags, mode_t mode = 0);

// Whether name is one part of a path: not empty, not "." or "..", without
// "/" or a zero byte.
bool one_part(std::string_view name);

class HeldDirectory : public std::enable_shared_from_this<HeldDirectory> {
 public:
  // The directory's descriptor (read-only, or O_PATH for one that may not
  // be read), kept open for as long as the Use
  // lives: the budget lets go of other directories meanwhile, never of one
  // in use, and the Use keeps the directory itself alive.
  class Use {
   public:
    Use(Use&& other) noexcept : dir_(std::move(other.dir_)), fd_(other.fd_) { other.fd_ = -1; }
    Use& operator=(Use&&) = delete;
    ~Use();
    // -1 (errno set) when the directory had been let go and is no longer
    // there.
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

   private:
    friend class HeldDirectory;
    Use(std::shared_ptr<HeldDirectory> dir, int fd);
    std::shared_ptr<HeldDirectory> dir_;
    int fd_;
  };

  // The directory at a host path as typed, links followed. Null (errno set)
  // when it cannot be opened or is no directory.
  static std::shared_ptr<HeldDirectory> open_typed(const std::string& host_path);
  // The subdirectory name of parent, opened beneath it; with follow (a path
  // as typed) a link to a directory in its place is followed. Null (errno
  // set) when it is missing, a link not followed, or no directory.
  static std::shared_ptr<HeldDirectory> open_below(const std::shared_ptr<HeldDirectory>& parent,
                                                   std::string_view name, bool follow = false);
  ~HeldDirectory();
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  // The directory's descriptor, opened again when it had been let go.
  Use use();
  // Whether the descriptor may be listed (else it holds the place only:
  // the directory may not be read).
  bool readable() const { return !path_only_; }
  // The stat taken when the descriptor was opened, for a look at it before
  // any use() since the opening; false afterwards.
  bool stat_at_opening(struct stat& st);
  // Its host path as it was reached, made from the names of the chain: for
  // messages and for the archivers, never kept, so that a deep tree keeps
  // each name once.
  std::string host_path() const;
  // Its identity, known from its first opening on.
  FileIdentity identity() const { return identity_.value_or(FileIdentity{}); }
  // How many directories, this one included, were opened beneath another
  // since the last one reached as typed (0 for one reached as typed).
  std::size_t depth_beneath() const { return depth_beneath_; }
  // True when the names by which it was reached, from the directory that
  // was reached as typed, still lead to this very directory, none of them
  // through a link: it has not been moved from where it was found. O(depth).
  bool still_where_reached();

  // How many descriptors held directories may keep open at once.
  static void set_budget(std::size_t descriptors);

 private:
  HeldDirectory() = default;
  int reopen();
  void release();

  std::shared_ptr<HeldDirectory> parent_;  // null for a typed path
  std::string name_;                       // its name in parent_; for a typed path, that path
  bool follow_ = false;                    // a link as name_ is followed
  std::size_t depth_beneath_ = 0;
  std::optional<FileIdentity> identity_;
  int fd_ = -1;
  int uses_ = 0;                    // Uses alive: not let go meanwhile
  bool path_only_ = false;          // opened with O_PATH
  struct stat opened_ {};
  bool opened_fresh_ = false;
  HeldDirectory* older_ = nullptr;  // the list of open ones, by last use
  HeldDirectory* newer_ = nullptr;
};

}  // namespace dos
