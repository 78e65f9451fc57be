// Whether another process has an archive open for writing: an upload in
// progress, which a change must leave alone (a copy renamed over it would
// send the rest of the upload into the old, unlinked file; a change in
// place would cut it off). A read lease (F_SETLEASE, F_RDLCK) tells: the
// kernel grants one only while no process has the file open for writing,
// and breaks it when one opens the file for writing or truncates it. A
// writer that opens it meanwhile waits until the lease is given back.
//
// A lease needs the caller to own the file or to have CAP_LEASE (root
// has it), and a file system that grants leases. Without one, the file's
// size and change time stand in: a writer that adds a byte moves both.
#pragma once

#include <string>
#include <sys/stat.h>

namespace tools {

// What a file that is being written is said to be, after its name.
inline constexpr const char* kInUse = "in use: another process has it open for writing";

class UploadWatch {
 public:
  UploadWatch() = default;
  UploadWatch(const UploadWatch&) = delete;
  UploadWatch& operator=(const UploadWatch&) = delete;
  // Gives the lease back.
  ~UploadWatch();

  // Starts watching the file open read-only on fd (which must stay open
  // while this object lives), whose fstat, taken before anything was read
  // of it, is seen: empty string, or kInUse when another process has it
  // open for writing now. SIGIO, which the kernel sends when the lease
  // breaks, is ignored from here on.
  std::string start(int fd, const struct stat& seen);
  // Empty while no process has opened the file for writing since start
  // and its size and change time are still those seen; else kInUse, or
  // why it cannot be looked at.
  std::string check() const;
  // The same, with now the file's fstat taken just before (of any
  // descriptor of it) in place of one more.
  std::string check(const struct stat& now) const;
  // kInUse when the lease broke since start (a process opened the file
  // for writing and waits for the lease); empty when it holds, or when
  // there was none.
  std::string still_leased() const;
  // The change time moved by this process's own doing (it noted something
  // on the file): what is seen from here on is the file as it is now.
  void own_change();
  // Gives the lease back early, so that this process may open the file
  // for writing itself; check then looks at size and change time alone.
  void give_back();

 private:
  // Empty while now has the size and change time seen, else kInUse.
  std::string unchanged(const struct stat& now) const;

  int fd_ = -1;
  bool leased_ = false;
  struct stat seen_ {};
};

}  // namespace tools
