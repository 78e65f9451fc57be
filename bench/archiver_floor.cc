// The archivers' own work with all their defences, in one process: each
// archive of a directory changed by the code of the bundled arj or pkzip
// (its lock, the lease that tells an upload, the marks of the copy, the
// exchange of names and the last look), with no DOS layer, no zelvo and no
// handing over between processes. What the chain costs beyond this is
// zelvo's own work and the handing over; what this costs beyond the durable
// floor is the defences. The directory is synced once, at the end, as zelvo
// syncs it once its archives are done.
//
//   zelvo_archiver_floor arj|zip DIR COMMENT_FILE [PART OF]
//
// With PART and OF, only every OF-th archive from the PART-th (for several
// side by side in one directory).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "arj/arj_comment.h"
#include "common/archive_name.h"
#include "common/file_io.h"
#include "dos/descriptor_passing.h"
#include "dos/file_identity.h"
#include "dos/file_lock.h"
#include "listing.h"
#include "pkzip/zip_change.h"
#include "pkzip/zip_comment.h"

namespace {

// Each archiver's report of the new file, as zelvo takes it: read, and the
// file handed along closed.
void take_reports(int socket_fd) {
  char text[256];
  std::vector<int> fds;
  for (;;) {
    fds.clear();
    if (dos::receive_with_descriptors(socket_fd, text, sizeof text, 4, MSG_DONTWAIT, fds, nullptr) <= 0) break;
    for (int fd : fds) close(fd);
  }
}

std::string change_zip(const tools::ArchivePlace& place, const std::string& comment) {
  int fd = -1;
  struct stat seen;
  if (std::string why = tools::open_archive(place, O_RDONLY, fd, seen); !why.empty()) return why;
  std::string problem = dos::lock_problem(tools::lock_archive(fd, seen, dos::LockClock::now() + dos::kLockDeadline));
  if (problem.empty()) problem = zip::change_comment(place, fd, seen, comment);
  close(fd);
  return problem;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) return 2;
  const std::string kind = argv[1];
  if (kind != "arj" && kind != "zip") return 2;
  const std::size_t part = argc == 6 ? std::stoul(argv[4]) : 0;
  const std::size_t of = argc == 6 ? std::stoul(argv[5]) : 1;
  if (of == 0 || part >= of) return 2;

  // arj takes the comment file's bytes; pkzip its comment as standard
  // input gives it.
  std::string bytes, error;
  const int comment_fd = open(argv[3], O_RDONLY | O_CLOEXEC);
  if (comment_fd < 0) return 1;
  const bool read = kind == "arj" ? tools::read_stream(comment_fd, 1 << 20, -1, bytes)
                                  : zip::read_comment(comment_fd, bytes, error);
  close(comment_fd);
  if (!read) return 1;

  // The report goes to a socket of this process, so that the archivers
  // leave the directory's sync to it.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  setenv(dos::kArchiveReportVariable, std::to_string(pair[1]).c_str(), 1);
  setenv(dos::kDirectorySyncVariable, "1", 1);

  const int dir_fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dir_fd >= 0 ? fdopendir(dup(dir_fd)) : nullptr;
  if (dir == nullptr) return 1;
  std::vector<std::string> names = floor_listing::names_ending(dir, kind == "arj" ? ".arj" : ".zip");
  closedir(dir);
  std::sort(names.begin(), names.end());
  int failed = 0;
  for (std::size_t i = part; i < names.size(); i += of) {
    tools::ArchivePlace place;
    place.dir_fd = dir_fd;
    place.owns_dir = false;
    place.name = names[i];
    const std::string problem = kind == "arj" ? arj::replace_comment(place, bytes) : change_zip(place, bytes);
    take_reports(pair[0]);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", names[i].c_str(), problem.c_str());
      ++failed;
    }
  }
  if (fsync(dir_fd) != 0) ++failed;
  return failed == 0 ? 0 : 1;
}
