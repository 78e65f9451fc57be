/*
 * Reads files, links, attributes and whole directory trees through system calls, so that tests can
 * compare what is on disk before and after a run. A snapshot walks a tree recursively and records
 * the facts of each entry under its path relative to the root. Failed reads come back as empty or
 * placeholder values, not as exceptions; only the file size limit helper throws. The rest finds
 * files held open by other processes and makes repeatable filler bytes.
 */
#include "files.h"

#include <optional>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

namespace {

// The whole value of an extended attribute (follow: through a link);
// nothing when there is none.
std::optional<std::string> xattr_value(const std::string& path, const std::string& name, bool follow) {
  auto get = [&](char* buffer, std::size_t size) {
    return follow ? getxattr(path.c_str(), name.c_str(), buffer, size)
                  : lgetxattr(path.c_str(), name.c_str(), buffer, size);
  };
  // A size of 0 asks only for the value's length. The second call fetches the value, and the
  // resize drops the tail if it has become shorter in between.
  ssize_t size = get(nullptr, 0);
  if (size < 0) return std::nullopt;
  std::string value(static_cast<std::size_t>(size), '\0');
  size = get(value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

std::string all_xattrs(const std::string& path) {
  char names[4096];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  std::string out;
  // The names lie end to end, each closed by a NUL: "user.a" takes 7 bytes, so the next name
  // starts at 7. A failed listing gives -1, the loop never runs and the result is empty.
  for (ssize_t at = 0; at < n;) {
    std::string name = names + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    out += name + "=" + xattr_value(path, name, false).value_or("") + ";";
  }
  return out;
}

void snapshot_into(const std::string& dir, const std::string& relative, Snapshot& out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
  // All names are gathered and the directory closed before any recursion, so a deep tree does not
  // hold one descriptor open per level.
  closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    // lstat describes a link itself, so links are recorded but never entered and a link cycle
    // cannot trap the walk. An entry that has gone since the listing is left out.
    if (lstat(path.c_str(), &st) != 0) continue;
    EntryFacts e;
    e.mode = st.st_mode;
    e.xattrs = all_xattrs(path);
    // Directories get no time, because creating or removing any entry inside one, even a temporary
    // file, would change it.
    if (!S_ISDIR(st.st_mode)) e.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      e.kind = "file";
      if (st.st_size > 0) e.bytes = file_bytes(path);
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = "link";
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      // readlink adds no closing NUL, so the length it returns must bound the copy.
      e.bytes.assign(target, n < 0 ? 0 : static_cast<std::size_t>(n));
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = "dir";
      snapshot_into(path, rel, out);
    } else {
      e.kind = "other";
    }
    out[rel] = e;
  }
}

}  // namespace

Snapshot snapshot(const std::string& dir) {
  Snapshot out;
  snapshot_into(dir, "", out);
  return out;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string source_file(const std::string& relative) {
  return file_bytes(std::string(ZELVO_SOURCE_DIR) + "/" + relative);
}

std::string dos_attrib_value(const std::string& path) {
  return xattr_value(path, "user.DOSATTRIB", true).value_or("<none>");
}

// The set includes "." and ".."; it is empty only when the directory cannot be opened.
std::set<std::string> directory_names(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

// Compares device and inode, not names, so a descriptor opened through another hard link also
// counts. Processes whose descriptors cannot be listed are passed over, so false means that none
// was seen.
bool opened_elsewhere(const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return false;
  const std::string self = std::to_string(getpid());
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  bool found = false;
  while (const dirent* process = readdir(processes)) {
    const std::string pid = process->d_name;
    if (found || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) continue;
    while (const dirent* fd = readdir(dir)) {
      struct stat opened;
      if (!found && fd->d_name[0] != '.' && stat((fds + "/" + fd->d_name).c_str(), &opened) == 0)
        found = opened.st_dev == file.st_dev && opened.st_ino == file.st_ino;
    }
    closedir(dir);
  }
  closedir(processes);
  return found;
}

std::string with_file_size_limit(std::uint64_t limit, const std::function<std::string()>& body) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) throw std::runtime_error("getrlimit failed");
  struct rlimit lowered = saved;
  lowered.rlim_cur = limit;
  // Ignored before the limit drops, so that a write past it fails with an error instead of killing
  // the process. Only the soft limit is lowered, which lets it be raised again afterwards. The
  // body must return normally, as both settings are restored after it.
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

std::string noise(std::size_t size) {
  std::string out(size, '\0');
  // A fixed seed gives the same bytes on each call, and a shorter result is a prefix of a longer
  // one. The seed must not be 0, since shifts and xors would keep it there.
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

}  // namespace testing_support
