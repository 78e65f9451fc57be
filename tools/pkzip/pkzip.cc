// pkzip -z ARCHIVE: replaces the comment of a ZIP archive with the text on
// standard input. The archive is named by a DOS path.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/archive_name.h"
#include "common/fail.h"
#include "common/file_io.h"
#include "common/resident.h"
#include "dos/file_lock.h"
#include "dos/host.h"
#include "dos/services.h"
#include "pkzip/zip_change.h"
#include "pkzip/zip_comment.h"

namespace {

int fail(const std::string& message) { return tools::fail("pkzip", 1, message); }

// Text as one bash word, in single quotes.
std::string bash_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The repair that works for an archive with stray bytes after its end
// record (Info-ZIP's zip -FF; -F refuses such a file), on its host path,
// as a line that pastes into bash.
std::string repair_hint(dos::HostServices& services, const char* name) {
  const std::optional<std::string> host = services.host_path(name);
  if (!host) return "";
  const std::string dir = host->substr(0, host->find_last_of('/') + 1);
  return "; zip -FF " + bash_quoted(*host) + " --out " + bash_quoted(dir + "fixed.zip") + " repairs it";
}

int run_one(int argc, char** argv) {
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
  std::string problem = tools::lock_not_handed(seen, fd);
  if (problem.empty())
    problem = dos::lock_problem(tools::lock_archive(fd, seen, dos::LockClock::now() + dos::kLockDeadline));
  if (problem.empty()) problem = place.moved();
  // zelvo's descriptor, when it handed its lock over, is the one this
  // process uses too, so that a lease tells whether anyone else has the
  // file open.
  int own = fd;
  if (const int handed = problem.empty() ? tools::handed_lock(seen, fd) : -1; handed >= 0) {
    close(fd);
    fd = -1;
    own = handed;
  }
  if (problem.empty() && tools::dry_run()) {
    bool would_change = false;
    problem = zip::check_comment(own, seen, comment, would_change);
    if (problem.empty() && !tools::report_check(would_change)) problem = "a dry run needs zelvo's report socket";
  } else if (problem.empty()) {
    problem = zip::change_comment(place, own, seen, comment);
  }
  if (fd >= 0) close(fd);
  if (!problem.empty() && tools::report_in_use(problem)) return 1;
  if (problem.find("stray bytes after the end record") != std::string::npos) problem += repair_hint(*services, name);
  if (!problem.empty()) return fail(std::string(name) + ": " + problem);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Resident for a run of zelvo, one archive after another; else one.
  if (const int served = tools::serve_if_resident(argc, argv, run_one); served >= 0) return served;
  return run_one(argc, argv);
}
