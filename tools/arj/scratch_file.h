// The new copy of an archive while it is written beside the old one. It
// is locked (flock) before any other process can find it, so that a later
// run, which removes the copies that killed runs left (remove_leftovers),
// can tell a copy in use from a leftover; and a stop signal removes it.
#pragma once

#include <string>

namespace arj {

class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // Removes the file if it still has its scratch name, and closes it.
  ~ScratchFile();

  // Creates the file in the directory open on dir_fd (which must stay open
  // while this object lives), locked. Where the file system allows it
  // (O_TMPFILE) the file has no name yet, so that a kill leaves nothing;
  // elsewhere it gets a scratch name (".zelvo-arj-" and six characters)
  // while this run holds a shared lock on the directory, which
  // remove_leftovers takes exclusively, so that no run ever sees it
  // unlocked. A directory lock that another process keeps (exclusively)
  // past dos::kLockDeadline makes it fail, "its directory: locked by
  // another process". From here on SIGTERM, SIGINT and SIGHUP remove the
  // file before they end the process. Empty string, or why not.
  std::string create(int dir_fd);

  int fd() const { return fd_; }

  // Renames the file over target in the directory, naming it first if it
  // has no name; the stop signals wait until that is done, so that the
  // archive is then either the old one or the new one and no name is left
  // behind. Empty string, or why not (the file then keeps its scratch name
  // until it is destroyed).
  std::string rename_over(const std::string& target);

 private:
  std::string give_name();

  int fd_ = -1;
  int dir_fd_ = -1;
  std::string name_;  // the scratch name, empty while the file has none
};

// Removes from the directory open on dir_fd every regular file named
// ".zelvo-arj-" and anything that no process holds locked: copies that
// killed runs left behind. Other names, other kinds of file and locked
// copies stay. Does nothing while another run is creating a named copy
// there (it holds the directory's lock).
void remove_leftovers(int dir_fd);

}  // namespace arj
