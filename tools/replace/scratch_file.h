// The new copy of an archive while it is written beside the old one. It
// is locked (flock) and then marked before any other process can find it,
// so that a later run, which removes the copies that killed runs left
// (remove_leftovers), can tell its own copies from a user's files and a
// copy in use from a leftover; and a stop signal removes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "common/upload_watch.h"
#include <utility>


namespace replace {

// The extended attribute that marks a copy: its value is the copy's own
// identity (lasting_identity), so a file that took the value from a copy
// (cp -a, rsync -X) is not taken for one. Its name, and the name of the
// note below, are short, so that the two, which a file bears together
// while its names are exchanged, fit within an ext4 inode of 256 bytes
// beside each other and cost no block of their own.
inline constexpr const char* kCopyMark = "user.zv.c";
// The names that earlier versions gave the mark and the note: still
// believed, so that a copy that a killed run of one of them left goes too,
// and never passed on to a new archive.
inline constexpr const char* kEarlierCopyMark = "user.zelvo-arj.copy";
const char* earlier_copy_name_attribute();

// A name for a copy: ".zelvo-arj-" and dos::kScratchLetters letters and
// digits drawn from the kernel's random source, so that no user of the tree
// can foretell it and take it first. A name taken all the same costs one
// more draw, up to kNameDraws.
std::string random_scratch_name();
inline constexpr int kNameDraws = 8;
// Whether name has the form of a copy's name (and so names a file of the
// directory, not a path).
bool is_copy_name(std::string_view name);

// The extended attribute that names, on an archive and on its copy while
// the copy bears a name, the name that the copy took, so that a later run
// finds a copy that a kill or a power cut left without listing the
// directory: trusted.zv.n for a run as root, which no user can set; else
// user.zv.n, believed only on the runner's own files. Its value is the
// name's letters after dos::kScratchPrefix.
const char* copy_name_attribute();
// Writes name there on the file open on fd; false when the file system or
// the file refuses it.
bool note_copy_name(int fd, const std::string& name);
void forget_copy_name(int fd);
// The name noted on the file open on fd (whose fstat is st), when it may be
// believed and has a copy's form; noted by this version or an earlier one.
std::optional<std::string> noted_copy_name(int fd, const struct stat& st);
// Whether attribute is a copy's mark or note, of this version or an
// earlier one: never passed on to a new archive.
bool is_copy_attribute(std::string_view attribute);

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
// True when the file open on fd, whose fstat is st, bears the mark (of
// this version or an earlier one) with its own identity.
bool bears_own_mark(int fd, const struct stat& st);

class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // Removes the file if it still has its scratch name, and closes it.
  ~ScratchFile();

  // Creates the copy of the archive named archive, open on archive_fd, in
  // the directory open on dir_fd (both must stay open while this object
  // lives), locked, then marked (kCopyMark; where the file system keeps no
  // extended attributes the copy goes unmarked, and a kill leaves it for
  // good). Where the file system allows it (O_TMPFILE) the file has no name
  // yet, so that a kill leaves nothing; elsewhere it takes a name drawn at
  // random, noted first on the archive (note_copy_name). From here on
  // SIGTERM, SIGINT and SIGHUP remove the file before they end the process.
  // Empty string, or why not.
  std::string create(int dir_fd, const std::string& archive, int archive_fd);

  // Called right after each note of the copy's name on the archive.
  void when_archive_noted(std::function<void()> noted) { archive_noted_ = std::move(noted); }

  int fd() const { return fd_; }
  // The file's fstat, taken as it was created: its identity, and the owner
  // it was created with.
  const struct stat& created() const { return st_; }

  // Puts the file in place of target, the archive open on old_fd (whose
  // fstat is old_st), in the directory, naming it first if it has no name
  // (a name drawn at random, noted first on both files): the two names are
  // exchanged (RENAME_EXCHANGE), and the last look follows: what the
  // exchange took from the name must be the old archive, and upload's lease
  // must still hold (no one opened the old archive for writing); then the
  // old archive, under the scratch name, is removed. When the last look
  // says why not, the names are exchanged back and that is returned. Where
  // the file system cannot exchange names, the lease is asked right before
  // a rename.
  // The stop signals wait until that is done, so that the archive is then
  // either the old one or the new one and no name is left behind; for a
  // SIGKILL meanwhile, the old archive bears the mark of a copy while it
  // lies under the scratch name (a kill right after may leave the mark on
  // the new archive, which names no copy then and is never copied on).
  // Empty string, or why not (the file then keeps its scratch name until it
  // is destroyed).
  std::string rename_over(const std::string& target, int old_fd, const struct stat& old_st,
                          const tools::UploadWatch& upload);

 private:
  std::string give_name(int old_fd);
  // Draws names until link makes the file bear one that was free (false:
  // errno says why not), noting each on the archive and, when it has one
  // open, on the copy.
  std::string take_free_name(const std::function<bool(const std::string&)>& link);
  // The file no longer bears the scratch name: neither this object nor the
  // stop handler removes anything under it.
  void forget_name();

  int fd_ = -1;
  struct stat st_ {};
  int dir_fd_ = -1;
  int archive_fd_ = -1;
  std::function<void()> archive_noted_;
  std::string archive_;
  std::string name_;  // the scratch name, empty while the file has none
};

// Removes from the directory open on dir_fd the copy of the archive open
// on archive_fd (whose fstat is st) that a killed run left behind (or an
// old archive left under a copy's name): the one that the name noted on the
// archive names, when it is a regular file that no process holds locked and
// that bears its own mark, or that a power cut caught before its mark
// (empty, the runner's own, 0600, one name). Users' files, whatever their
// names, other kinds of file, files whose mark is not their own and locked
// copies stay. Costs a few calls, however large the directory. The note
// goes too; st is then the archive's fstat anew (its change time moved),
// and true says so.
bool remove_leftovers(int dir_fd, int archive_fd, struct stat& st);

}  // namespace replace
