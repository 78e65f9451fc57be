// arj c ARCHIVE -zFILE: replaces the comment of an ARJ archive with the
// text of FILE (-znul: no comment). Both are named by DOS paths.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "arj/arj_comment.h"
#include "common/archive_name.h"
#include "common/device_name.h"
#include "common/fail.h"
#include "common/file_io.h"
#include "common/resident.h"
#include "common/typed_name.h"
#include "dos/host.h"
#include "dos/services.h"

namespace {

int fail(const std::string& message) { return tools::fail("arj", 1, message); }

// The bytes of the comment file; false with a message when it cannot be read.
bool read_comment_file(dos::HostServices& services, const std::string& name, std::string& bytes,
                       std::string& error) {
  tools::Device device = tools::device_of(name);
  if (device == tools::Device::kNul) return true;
  if (device != tools::Device::kNone) {
    error = "comment file " + name + " is a device";
    return false;
  }
  std::string why;
  int fd = tools::open_typed_file(services, name.c_str(), why);
  if (fd < 0) {
    error = "cannot read comment file " + name + ": " + why;
    return false;
  }
  // Far more than any comment can hold, so an overlong file still shows as
  // too long.
  bool ok = tools::read_stream(fd, 1 << 20, -1, bytes);
  if (!ok) error = "cannot read comment file " + name + ": " + tools::errno_text();
  close(fd);
  return ok;
}

// The comment file's name: -zFILE, or -z and FILE as two words (as a
// comment file name that begins with a blank makes them); null when the
// arguments are not "c ARCHIVE" and one of those.
const char* comment_file_name(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "c") != 0 && std::strcmp(argv[1], "C") != 0)) return nullptr;
  if (std::strncmp(argv[3], "-z", 2) != 0 && std::strncmp(argv[3], "-Z", 2) != 0) return nullptr;
  if (argc == 4 && argv[3][2] != '\0') return argv[3] + 2;
  if (argc == 5 && argv[3][2] == '\0') return argv[4];
  return nullptr;
}

int run_one(int argc, char** argv) {
  const char* comment_file = comment_file_name(argc, argv);
  if (comment_file == nullptr) return fail("usage: arj c ARCHIVE -zFILE");
  const char* name = argv[2];
  std::string drives_problem;
  auto services = dos::HostServices::from_environment(&drives_problem);
  if (!drives_problem.empty()) return fail(drives_problem);
  tools::ArchivePlace place;
  if (std::string why = tools::find_archive(*services, name, place); !why.empty()) return fail(why);

  std::string bytes, error;
  if (!read_comment_file(*services, comment_file, bytes, error)) return fail(error);
  if (tools::dry_run()) {
    bool would_change = false;
    std::string problem = arj::check_comment(place, bytes, would_change);
    if (problem.empty() && !tools::report_check(would_change)) problem = "a dry run needs zelvo's report socket";
    return problem.empty() ? 0 : fail(std::string(name) + ": " + problem);
  }
  if (std::string problem = arj::replace_comment(place, bytes); !problem.empty())
    return tools::report_in_use(problem) ? 1 : fail(std::string(name) + ": " + problem);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Resident for a run of zelvo, one archive after another; else one.
  if (const int served = tools::serve_if_resident(argc, argv, run_one); served >= 0) return served;
  return run_one(argc, argv);
}
