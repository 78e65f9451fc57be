// The new copy of an archive while it is written beside the old one. It
// is locked (flock) and then marked before any other process can find it,
// so that a later run, which removes the copies that killed runs left
// (remove_leftovers), can tell its own copies from a user's files and a
// copy in use from a leftover; and a stop signal removes it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>


namespace replace {

// The extended attribute that marks a copy: its value is the copy's own
// identity (lasting_identity), so a file that took the value from a copy
// (cp -a, rsync -X) is not taken for one.
inline constexpr const char* kCopyMark = "user.zelvo-arj.copy";

// The k-th name (from 0) that copies of the archive named archive take in
// its directory: ".zelvo-arj-" and six letters or digits made from the
// name and k. A later run on the same archive finds what killed runs left
// by these names, without listing the directory.
std::string scratch_name(std::string_view archive, int k);
// How many names a copy tries, and a sweep looks at.
inline constexpr int kScratchNames = 100;

// The identity of the file open on fd, whose fstat is st, as it stays
// across a restart of the machine, where device numbers may change: its
// inode number with its generation (FS_IOC_GETVERSION: a number that the
// file system draws anew each time it hands out an inode), or, where the
// file system keeps none, with its birth time; where it keeps neither, the
// device and inode (format_identity), which a restart may change: then a
// copy left by a run that a power cut stopped is no longer taken for one,
// and stays.
std::string lasting_identity(int fd, const struct stat& st);

// Gives the file open on fd, whose fstat is st, the mark of a copy; false
// (errno set) when the file system keeps no such attribute or refuses it.
bool mark_as_copy(int fd, const struct stat& st);
// True when the file open on fd, whose fstat is st, bears the mark with
// its own identity.
bool bears_own_mark(int fd, const struct stat& st);

class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // Removes the file if it still has its scratch name, and closes it.
  ~ScratchFile();

  // Creates the copy of the archive named archive in the directory
  // open on dir_fd (which must stay open while this object lives), locked,
  // then marked (kCopyMark; where the file system keeps no extended
  // attributes the copy goes unmarked, and a kill leaves it for good).
  // Where the file system allows it (O_TMPFILE) the file has no name yet,
  // so that a kill leaves nothing; elsewhere it takes the first free
  // scratch_name. From here on SIGTERM, SIGINT and SIGHUP remove the file
  // before they end the process. Empty string, or why not.
  std::string create(int dir_fd, const std::string& archive);

  int fd() const { return fd_; }
  // The file's fstat, taken as it was created: its identity, and the owner
  // it was created with.
  const struct stat& created() const { return st_; }

  // Puts the file in place of target, the archive open on old_fd (whose
  // fstat is old_st), in the directory, naming it first if it has no name: the two names are
  // exchanged (RENAME_EXCHANGE), last_look is asked, and then the old
  // archive, under the scratch name, is removed; when last_look says why
  // not, the names are exchanged back and that is returned. Where the file
  // system cannot exchange names, last_look comes right before a rename.
  // The stop signals wait until that is done, so that the archive is then
  // either the old one or the new one and no name is left behind; for a
  // SIGKILL meanwhile, the old archive bears the mark of a copy while it
  // lies under the scratch name (a kill right after may leave the mark on
  // the new archive, which names no copy then and is never copied on).
  // Empty string, or why not (the file then keeps its scratch name until it
  // is destroyed).
  std::string rename_over(const std::string& target, int old_fd, const struct stat& old_st,
                          const std::function<std::string()>& last_look);

 private:
  std::string give_name();
  // The file no longer bears the scratch name: neither this object nor the
  // stop handler removes anything under it.
  void forget_name();

  int fd_ = -1;
  struct stat st_ {};
  int dir_fd_ = -1;
  std::string archive_;
  std::string name_;  // the scratch name, empty while the file has none
};

// Removes from the directory open on dir_fd the copies of the archive
// named archive that killed runs left behind (and an old archive left under
// a scratch name): each of its scratch names
// in turn, up to the first that is free, is removed when it is a regular
// file that no process holds locked and that bears its own mark, or that a
// power cut caught before its mark (empty, the runner's own, 0600, one
// name). Users' files, whatever their names, other kinds of file, files
// whose mark is not their own and locked copies stay. Costs a few calls, however large
// the directory.
void remove_leftovers(int dir_fd, const std::string& archive);

}  // namespace replace
