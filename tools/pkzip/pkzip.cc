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
#include "dos/file_lock.h"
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
  if (std::string why = tools::open_archive(place, O_RDWR, fd); !why.empty()) return fail(std::string(name) + ": " + why);

  // Held until the descriptor is closed, so that another run on the same
  // archive waits and then finds this one's work done.
  std::string problem = dos::lock_problem(dos::lock_within_deadline(fd));
  if (problem.empty()) problem = place.moved();
  if (problem.empty()) problem = zip::replace_comment(fd, comment);
  if (close(fd) != 0 && problem.empty()) problem = std::string("cannot close: ") + std::strerror(errno);
  if (!problem.empty()) return fail(std::string(name) + ": " + problem);
  return 0;
}
