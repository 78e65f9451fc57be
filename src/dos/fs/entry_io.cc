/*
 * Reads and changes an entry's mode, times and DOS attribute value through open descriptors, so
 * that a path renamed meanwhile does not lead to another file. The free functions take an open
 * directory and a name, while EntryForChange opens the entry once, checks what it got and then
 * works on that descriptor. When reading is denied, EntryForChange::open settles for an O_PATH
 * descriptor, and the methods then go through /proc/self/fd. Closing can be put off: such
 * descriptors gather in one list for the whole process until close_set_aside.
 */
#include "dos/entry_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>
#include <sys/syscall.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "dos/attributes.h"
#include "dos/c_name.h"
#include "dos/file_identity.h"
#include "dos/held_directory.h"

namespace dos {

namespace {

// getxattrat(2), Linux 6.13 on, where the kernel has it: an extended
// attribute of a name in an open directory, without a path. ENOSYS
// elsewhere.
constexpr long kGetXattrAt = 464;  // the same number on every architecture
// The argument block in the kernel's layout. The buffer's address travels as a 64-bit number, so
// the block is 16 bytes for 32-bit programs too.
struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};
// Cleared at the first refusal and never set again, so later reads skip the useless system call.
bool have_getxattrat = true;

ssize_t get_xattr_at(int dir_fd, const char* name, bool follow, char* value, std::size_t size) {
  if (!have_getxattrat) {
    errno = ENOSYS;
    return -1;
  }
  XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
  // The empty path with AT_EMPTY_PATH means dir_fd itself.
  const bool itself = std::strcmp(name, ".") == 0;
  const unsigned flags = itself ? AT_EMPTY_PATH : follow ? 0 : AT_SYMLINK_NOFOLLOW;
  long n = syscall(kGetXattrAt, dir_fd, itself ? "" : name, flags, kDosAttribName, &args, sizeof args);
  // A system call filter may answer EPERM to a call it does not know, so that counts as missing
  // too. Both become ENOSYS, the one value on which read_dos_attrib_at turns to /proc.
  if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
    have_getxattrat = false;
    errno = ENOSYS;
  }
  return static_cast<ssize_t>(n);
}

// How a value was read: whole, not there (or not kept by the file system),
// or not at all (errno set).
enum class ValueRead { kRead, kNone, kFailed };

// The whole value that get(buffer, size) gives, as getxattr does: tried in
// a buffer that most values fit, then in one of the size asked, again while
// the value grows in between, up to the largest value Linux keeps.
template <class Get>
ValueRead read_whole(std::string& value, Get&& get) {
  // A value of 300 bytes fails here with ERANGE, the size query says 300, and the second try reads
  // it into 300 bytes.
  std::size_t size = 256;
  for (int tries = 0; tries < 8; ++tries) {
    // The first try on the stack: most files have no value, or a short one.
    char first[256];
    if (tries > 0) value.resize(size);
    char* buffer = tries > 0 ? value.data() : first;
    const ssize_t n = get(buffer, size);
    if (n >= 0) {
      // The value may have shrunk since its size was asked, so the buffer is cut to what was read.
      if (tries > 0) value.resize(static_cast<std::size_t>(n));
      else value.assign(first, static_cast<std::size_t>(n));
      return ValueRead::kRead;
    }
    if (errno == ENODATA || errno == ENOTSUP) return ValueRead::kNone;
    if (errno != ERANGE || size >= XATTR_SIZE_MAX) return ValueRead::kFailed;
    const ssize_t asked = get(nullptr, 0);
    if (asked < 0) return errno == ENODATA || errno == ENOTSUP ? ValueRead::kNone : ValueRead::kFailed;
    // At least one byte more than the last try, even if the value has shrunk again: after 256, an
    // answer of 200 gives 257. At the upper limit a further ERANGE ends the loop as a failure.
    size = std::min<std::size_t>(std::max<std::size_t>(static_cast<std::size_t>(asked), size + 1), XATTR_SIZE_MAX);
  }
  errno = ERANGE;
  return ValueRead::kFailed;
}

// fstat of fd. glibc's fstat asks fstatat for the empty path, which costs
// the kernel a look at that path; where the kernel's stat is the C
// library's, the plain call is made.
bool stat_fd(int fd, struct stat& st) {
#if defined(__x86_64__)
  return syscall(SYS_fstat, fd, &st) == 0;
#else
  return fstat(fd, &st) == 0;
#endif
}

}  // namespace

// For "." the path ends at the descriptor's own link, which a call must follow to reach the open
// file.
std::string proc_name(int fd, std::string_view name) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (name != ".") {
    path.push_back('/');
    path.append(name);
  }
  return path;
}

// O_NOFOLLOW is not added here: without follow, the name goes to open_beneath instead of openat.
int open_at(int dir_fd, std::string_view name, bool follow, int flags) {
  if (name == ".") return ::openat(dir_fd, ".", flags | O_CLOEXEC);
  if (!follow) return open_beneath(dir_fd, name, flags);
  return ::openat(dir_fd, CName(name).c_str(), flags | O_CLOEXEC);
}

bool stat_at(int dir_fd, std::string_view name, bool follow, struct stat& st) {
  if (name == ".") return stat_fd(dir_fd, st);
  return fstatat(dir_fd, CName(name).c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::string> read_dos_attrib_at(int dir_fd, std::string_view name, bool follow) {
  const CName part(name);
  std::string value;
  ValueRead read = read_whole(value, [&](char* buffer, std::size_t size) {
    return get_xattr_at(dir_fd, part.c_str(), follow, buffer, size);
  });
  if (read == ValueRead::kFailed && errno == ENOSYS) {
    // Without getxattrat: the same through /proc, which names the very
    // directory held, whatever its path has become.
    const std::string path = proc_name(dir_fd, name);
    // With "." the last part of the path is the link in /proc, and lgetxattr would ask that link
    // instead of the directory. With a real name the last part is the entry, and follow decides.
    const bool through = follow || name == ".";
    read = read_whole(value, [&](char* buffer, std::size_t size) {
      return through ? getxattr(path.c_str(), kDosAttribName, buffer, size)
                     : lgetxattr(path.c_str(), kDosAttribName, buffer, size);
    });
  }
  // A failed read looks like a missing value here; EntryForChange::read_dos_attrib tells the two
  // apart.
  if (read != ValueRead::kRead) return std::nullopt;
  return value;
}

// False also when the value cannot be read or decoded. The mode is not looked at, so a file
// without owner write permission can still give false.
bool read_only_by_value(int fd) {
  std::string value;
  if (read_whole(value, [&](char* buffer, std::size_t size) { return fgetxattr(fd, kDosAttribName, buffer, size); }) !=
      ValueRead::kRead)
    return false;
  const std::optional<unsigned> bits = decode_dos_attrib(value);
  return bits && (*bits & ATTR_READONLY) != 0;
}

// Succeeds only while the name still leads to the file or directory that expected describes;
// another one put there since gives ENOENT.
std::optional<EntryForChange> EntryForChange::open(int dir_fd, std::string_view name, bool follow,
                                                   const struct stat& expected) {
  const int kind = S_ISDIR(expected.st_mode) ? O_DIRECTORY : 0;
  bool path_only = false;
  // The type is checked only after opening, so O_NONBLOCK keeps a FIFO without a writer from
  // blocking, and O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = open_at(dir_fd, name, follow, O_RDONLY | O_NONBLOCK | O_NOCTTY | kind);
  // An owner may change the mode of a file they cannot read. O_PATH needs no read permission on
  // the entry, so such a file can still be held.
  if (fd < 0 && errno == EACCES) {
    fd = open_at(dir_fd, name, follow, O_PATH | kind);
    path_only = true;
  }
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (!stat_fd(fd, st) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) ||
      identity_of(st) != identity_of(expected)) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = ENOENT;
    return std::nullopt;
  }
  return EntryForChange(fd, path_only);
}

// Unlike open, this compares no identity and has no O_PATH fallback, so read_at works on the
// result. The caller gets the file's state in st.
std::optional<EntryForChange> EntryForChange::open_file(int dir_fd, std::string_view name, bool follow,
                                                        struct stat& st) {
  const int fd = open_at(dir_fd, name, follow, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  if (!stat_fd(fd, st) || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ENOENT;
    return std::nullopt;
  }
  return EntryForChange(fd, false);
}

// Takes fd over in every case: one that is not a regular file is closed here, so the caller must
// not close it again.
std::optional<EntryForChange> EntryForChange::adopt(int fd, struct stat& st) {
  if (fd < 0) return std::nullopt;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return EntryForChange(fd, false);
}

EntryForChange::EntryForChange(EntryForChange&& other) noexcept
    : fd_(other.fd_), path_only_(other.path_only_), close_later_(other.close_later_) {
  // The negative number tells the other's destructor that it owns nothing; otherwise the
  // descriptor would be closed twice.
  other.fd_ = -1;
}

EntryForChange::~EntryForChange() {
  if (fd_ < 0) return;
  if (close_later_) close_at_next_wait(fd_);
  else ::close(fd_);
}

namespace {

// The descriptors set aside, oldest first.
std::vector<int>& set_aside() {
  // Shared by the whole process without a lock, so its users must not run at the same time on
  // several threads.
  static std::vector<int> fds;
  return fds;
}

}  // namespace

// Takes ownership of fd. When the list is full, the oldest is closed at once, which bounds how
// many descriptors stay open.
void close_at_next_wait(int fd) {
  std::vector<int>& fds = set_aside();
  if (fds.size() >= kMostSetAside) {
    ::close(fds.front());
    fds.erase(fds.begin());
  }
  fds.push_back(fd);
}

void close_set_aside() {
  std::vector<int>& fds = set_aside();
  for (int fd : fds) ::close(fd);
  // Without this, a later call would close the same numbers again, which may by then belong to
  // other files.
  fds.clear();
}

std::string EntryForChange::proc_path() const { return proc_name(fd_, "."); }

bool EntryForChange::stat(struct stat& st) const { return stat_fd(fd_, st); }

// True with nothing in value means that the entry has no attribute. On false, value is left as it
// was and errno tells why.
bool EntryForChange::read_dos_attrib(std::optional<std::string>& value) const {
  std::string bytes;
  // The kernel refuses fgetxattr on an O_PATH descriptor with EBADF, hence the path; otherwise
  // none is built.
  const std::string path = path_only_ ? proc_path() : std::string();
  const ValueRead read = read_whole(bytes, [&](char* buffer, std::size_t size) {
    return path_only_ ? getxattr(path.c_str(), kDosAttribName, buffer, size)
                      : fgetxattr(fd_, kDosAttribName, buffer, size);
  });
  if (read == ValueRead::kFailed) return false;
  value = read == ValueRead::kRead ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
  return true;
}

bool EntryForChange::set_mode(mode_t mode) {
  if (!path_only_) return fchmod(fd_, mode) == 0;
  return chmod(proc_path().c_str(), mode) == 0;
}

bool EntryForChange::set_modified(const timespec& modified) {
  // UTIME_OMIT leaves the access time as it is.
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  if (!path_only_) return futimens(fd_, times) == 0;
  return utimensat(AT_FDCWD, proc_path().c_str(), times, 0) == 0;
}

bool EntryForChange::sync() {
  if (!path_only_) return fsync(fd_) == 0;
  // fsync refuses an O_PATH descriptor, so the file is opened anew. That needs the read permission
  // that was denied before, so it fails unless access has changed since, for instance through
  // set_mode.
  const int fd = ::open(proc_path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// May return fewer bytes than count, and 0 at the end of the file. For an O_PATH descriptor it
// returns -1 without setting errno.
long EntryForChange::read_at(void* buffer, std::size_t count, off_t offset) const {
  if (path_only_) return -1;
  for (;;) {
    ssize_t n = pread(fd_, buffer, count, offset);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// Nothing in value removes the attribute, and one already absent counts as success, so restoring
// an entry that had none can be repeated.
bool EntryForChange::write_dos_attrib(const std::optional<std::string>& value) {
  if (!path_only_) {
    if (value) return fsetxattr(fd_, kDosAttribName, value->data(), value->size(), 0) == 0;
    return fremovexattr(fd_, kDosAttribName) == 0 || errno == ENODATA;
  }
  const std::string path = proc_path();
  if (value) return setxattr(path.c_str(), kDosAttribName, value->data(), value->size(), 0) == 0;
  return removexattr(path.c_str(), kDosAttribName) == 0 || errno == ENODATA;
}

}  // namespace dos
