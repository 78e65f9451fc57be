#include "command/redirection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/typed_name.h"

namespace command {

namespace {

// Rounds of "open the existing name" and "create it" before a name that
// keeps coming and going is given up.
constexpr int kOpenRounds = 8;

int open_output(const std::string& host, bool append, std::string& why) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (append ? O_APPEND : 0);
  for (int round = 0; round < kOpenRounds; ++round) {
    struct stat st;
    if (lstat(host.c_str(), &st) == 0) {
      // Looked at before it is opened, as opening a device may act on it.
      if (!S_ISREG(st.st_mode)) {
        why = tools::kind_text(st.st_mode);
        return -1;
      }
      // Truncated only once it is known to be a regular file.
      const int opened_flags = flags | O_NONBLOCK;
      int fd = open(host.c_str(), opened_flags);
      if (fd < 0 && errno == ENOENT) continue;  // gone since: create it
      if (fd < 0) {
        why = errno == ELOOP ? tools::kind_text(S_IFLNK) : std::strerror(errno);
        return -1;
      }
      fd = tools::keep_if_regular(fd, opened_flags, why);
      if (fd >= 0 && !append && ftruncate(fd, 0) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
      }
      return fd;
    }
    if (errno != ENOENT) {
      why = std::strerror(errno);
      return -1;
    }
    int fd = open(host.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {  // EEXIST: made meanwhile, open it as it is
      why = std::strerror(errno);
      return -1;
    }
  }
  why = "it keeps being replaced";
  return -1;
}

// The null device for input and for output, once opened: kept while the
// process lives, as zelvo sends the output of the command of every archive
// there.
int g_null_device[2] = {-1, -1};

}  // namespace

int null_device(bool input) {
  int& fd = g_null_device[input ? 0 : 1];
  if (fd < 0) fd = open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  return fd;
}

// Only a descriptor already opened can be one of them: nothing is opened here.
bool is_null_device(int fd) { return fd >= 0 && (fd == g_null_device[0] || fd == g_null_device[1]); }

std::string open_redirection(dos::HostServices& services, const Redirection& r, bool input, int& fd) {
  fd = -1;
  const std::string failed = "cannot open " + r.name + " for \"" + (input ? "<" : r.append ? ">>" : ">") + "\": ";
  std::string why;
  switch (r.device) {
    case tools::Device::kCon:
      return std::string();  // the console: the stream stays as it is
    case tools::Device::kNul:
      fd = null_device(input);
      if (fd < 0) why = std::strerror(errno);
      break;
    case tools::Device::kOther:
      return failed + "the device is not available";
    case tools::Device::kNone:
      if (input) {
        fd = tools::open_typed_file(services, r.name.c_str(), why);
      } else if (std::optional<std::string> host = services.host_path(r.name.c_str(), true)) {
        fd = open_output(*host, r.append, why);
      } else {
        why = tools::why_unresolved(services, r.name.c_str());
      }
      break;
  }
  if (fd < 0) return failed + why;
  return std::string();
}

}  // namespace command
