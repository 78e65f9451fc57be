// pkzip -z ARCHIVE: replaces the comment of a ZIP archive with the text on
// standard input. The archive is named by a DOS path.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/archive_name.h"
#include "common/fail.h"
#include "common/file_io.h"
#include "common/upload_watch.h"
#include "dos/entry_io.h"
#include "dos/file_identity.h"
#include "dos/file_lock.h"
#include "dos/held_directory.h"
#include "dos/host.h"
#include "dos/services.h"
#include "pkzip/zip_comment.h"

namespace {

int fail(const std::string& message) { return tools::fail("pkzip", 1, message); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "-z") != 0 && std::strcmp(argv[1], "-Z") != 0))
    return fail("usage: pkzip -z ARCHIVE (the new comment on standard input)");
  const char* name = argv[2];
  std::string drives_problem;
  auto services = dos::HostServices::from_environment(&drives_problem);
  if (!drives_problem.empty()) return fail(drives_problem);
  tools::ArchivePlace place;
  if (std::string why = tools::find_archive(*services, name, place); !why.empty()) return fail(why);
  std::string comment, error;
  if (!zip::read_comment(STDIN_FILENO, comment, error)) return fail("cannot read the comment: " + error);
  int fd = -1;
  struct stat seen;
  if (std::string why = tools::open_archive(place, O_RDONLY, fd, seen); !why.empty())
    return fail(std::string(name) + ": " + why);
  // Held until the descriptor is closed, so that another run on the same
  // archive waits and then finds this one's work done. The stat is the
  // file's as it is locked, taken before anything was read of it.
  std::string problem = dos::lock_problem(tools::lock_archive(fd, seen, dos::LockClock::now() + dos::kLockDeadline));
  if (problem.empty()) problem = place.moved();
  // An upload in progress is left alone: the cut after the new comment
  // would drop what its writer added, and its next bytes would land past
  // the new end. Whether anyone writes it is asked before this process
  // opens the very file again for writing (which would break its own lease).
  tools::UploadWatch upload;
  if (problem.empty()) problem = upload.start(fd, seen);
  upload.give_back();
  int writable = -1;
  struct stat st;
  if (problem.empty()) {
    // Through its descriptor, or, without /proc, by its name again; either
    // way only the file that is locked.
    writable = open(dos::proc_name(fd).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (writable < 0 && errno == ENOENT) writable = dos::open_beneath(place.dir_fd, place.name, O_RDWR | O_NOCTTY);
    if (writable < 0 || fstat(writable, &st) != 0) problem = "cannot open for writing: " + tools::errno_text();
    else if (dos::identity_of(st) != dos::identity_of(seen))
      problem = tools::kNotTheFileFound;
  }
  // The stat of the writable descriptor, just taken, is the file's now.
  if (problem.empty()) problem = upload.check(st);
  if (problem.empty()) problem = zip::replace_comment(writable, st, comment);
  if (writable >= 0 && close(writable) != 0 && problem.empty())
    problem = std::string("cannot close: ") + std::strerror(errno);
  close(fd);
  if (!problem.empty()) return fail(std::string(name) + ": " + problem);
  return 0;
}
