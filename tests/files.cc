#include "files.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/xattr.h>

namespace testing_support {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string dos_attrib_value(const std::string& path) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  return n < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(n));
}

std::set<std::string> directory_names(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

std::string with_file_size_limit(std::uint64_t limit, const std::function<std::string()>& body) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) throw std::runtime_error("getrlimit failed");
  struct rlimit lowered = saved;
  lowered.rlim_cur = limit;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
    signal(SIGXFSZ, old_handler);
    throw std::runtime_error("setrlimit failed");
  }
  std::string result = body();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  return result;
}

}  // namespace testing_support
