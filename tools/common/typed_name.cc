#include "common/typed_name.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

std::string why_unresolved(dos::HostServices& services, const char* name) {
  if (services.current_directory_unreadable(name)) return kCurrentDirectoryUnreadable;
  return std::strerror(ENOENT);
}

std::string kind_text(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a symbolic link";
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

int keep_if_regular(int fd, int flags, struct stat& st, std::string& why) {
  if (fstat(fd, &st) != 0) why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) why = kind_text(st.st_mode);
  else if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) why = std::strerror(errno);
  else return fd;
  close(fd);
  return -1;
}

int keep_if_regular(int fd, int flags, std::string& why) {
  struct stat st;
  return keep_if_regular(fd, flags, st, why);
}

int open_typed_file(dos::HostServices& services, const char* name, std::string& why) {
  // The layer shows no link to a file, no pipe and no device; a name typed
  // in any case reaches them as a new entry's name does, to read a link or
  // to say what it is.
  std::optional<std::string> host = services.host_path(name);
  if (!host) host = services.host_path(name, true);
  if (!host) {
    why = why_unresolved(services, name);
    return -1;
  }
  // Looked at before it is opened, as opening a device may act on it.
  struct stat st;
  if (stat(host->c_str(), &st) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    why = kind_text(st.st_mode);
    return -1;
  }
  // Without blocking on a pipe put in its place meanwhile.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open(host->c_str(), flags);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  return keep_if_regular(fd, flags, why);
}

}  // namespace tools
