// Looking at and changing one entry of an open directory by its name,
// through descriptors: the entry is found in that very directory, and a
// link in its place is followed only when asked (for a path as typed).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace dos {

// The name of an open descriptor's file, or of name in it when it is a
// directory, through /proc: the very file that is open, whatever its path
// has become.
std::string proc_name(int fd, std::string_view name = ".");

// name in dir_fd opened with flags (close-on-exec); -1 (errno set) when it
// cannot be.
int open_at(int dir_fd, std::string_view name, bool follow, int flags);

// stat of name in dir_fd; false (errno set) when it cannot be looked at.
bool stat_at(int dir_fd, std::string_view name, bool follow, struct stat& st);

// The value of user.DOSATTRIB of name in dir_fd (name "." for the directory
// itself), read whole; nothing when it has none or it cannot be read.
std::optional<std::string> read_dos_attrib_at(int dir_fd, std::string_view name, bool follow);

// True when the user.DOSATTRIB value of the open file fd says read-only, as
// Samba keeps it; false also when it has no value or it cannot be read.
bool read_only_by_value(int fd);

// An entry opened to change its mode and extended attribute: the regular
// file or directory that expected describes (the same device and inode), or
// nothing, so that a name that has become something else is never changed.
class EntryForChange {
 public:
  static std::optional<EntryForChange> open(int dir_fd, std::string_view name, bool follow,
                                            const struct stat& expected);
  // The regular file name in dir_fd, opened for reading without blocking,
  // and its stat in st: what a search that presents files looks at first,
  // so that one descriptor answers for the stat, the attribute and the
  // first bytes. Nothing (errno set) when it cannot be opened so (EACCES:
  // look at it by name instead) or is no regular file (ENOENT).
  static std::optional<EntryForChange> open_file(int dir_fd, std::string_view name, bool follow, struct stat& st);
  // The regular file open on fd, taken over (closed when it is not one),
  // and the stat that shows it a regular file in st; nothing for -1.
  static std::optional<EntryForChange> adopt(int fd, struct stat& st);
  EntryForChange(EntryForChange&& other) noexcept;
  EntryForChange& operator=(EntryForChange&&) = delete;
  ~EntryForChange();

  bool stat(struct stat& st) const;
  // The entry's user.DOSATTRIB value, read whole, into value (nothing when
  // it has none); false (errno set) when it could not be read whole, so
  // that no change is made from a part of it.
  bool read_dos_attrib(std::optional<std::string>& value) const;
  bool set_mode(mode_t mode);
  // Stores value, or removes the attribute when there is none.
  bool write_dos_attrib(const std::optional<std::string>& value);
  // Sets the last-written time, leaving the access time alone.
  bool set_modified(const timespec& modified);
  // Makes what was changed of the file durable (fsync); an entry held by
  // its path alone is opened for reading for it, without waiting.
  bool sync();
  // Up to count bytes from offset; the number read, or -1 (also for an
  // entry that the owner may not read).
  long read_at(void* buffer, std::size_t count, off_t offset) const;
  // The descriptor, for a command handed this very entry; -1 for one the
  // owner may not read.
  int readable_fd() const { return path_only_ ? -1 : fd_; }
  // Its descriptor is closed by close_at_next_wait when it goes: for a
  // file that no name leads to any more, whose last close frees its blocks.
  // It must hold no lock then.
  void close_later() { close_later_ = true; }

 private:
  EntryForChange(int fd, bool path_only) : fd_(fd), path_only_(path_only) {}
  std::string proc_path() const;
  int fd_;
  // Opened with O_PATH (the owner may not read it): changed through its
  // /proc/self/fd name, which names this very inode.
  bool path_only_;
  bool close_later_ = false;
};

// Closes fd when this process next waits for a program that it started
// (close_set_aside, which each wait calls first): the work of a last close
// (the blocks of a file that no name leads to freed, its pages dropped) is
// then done while the archiver works on the next archive, not between two
// archives. At most kMostSetAside wait; one more closes the oldest at once.
// What is still set aside when the process ends is closed with it.
inline constexpr std::size_t kMostSetAside = 16;
void close_at_next_wait(int fd);
void close_set_aside();

}  // namespace dos
