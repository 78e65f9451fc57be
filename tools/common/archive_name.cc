#include "common/archive_name.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/typed_name.h"
#include "dos/descriptor_passing.h"
#include "dos/entry_io.h"
#include "dos/file_identity.h"
#include "dos/held_directory.h"

namespace tools {

ArchivePlace::~ArchivePlace() {
  if (dir_fd >= 0 && owns_dir) close(dir_fd);
}

std::string ArchivePlace::moved() const {
  if (!still_where_reached || still_where_reached()) return "";
  return "its directory has been moved from where it was found; nothing was changed";
}

namespace {

// The descriptor that an environment variable names; whether it is open is
// told by what each caller does with it.
int descriptor_named(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return -1;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || fd < 0 || fd > INT_MAX) return -1;
  return static_cast<int>(fd);
}

}  // namespace

std::string find_archive(dos::HostServices& services, const char* name, ArchivePlace& place) {
  // Run by zelvo, the parts of the path below the listed directory are
  // reached without following a link, as the walk reached them; by hand,
  // only the last part.
  std::size_t beneath = 0;
  if (const char* text = std::getenv(dos::kArchiveBeneathVariable)) {
    char* end = nullptr;
    const unsigned long parts = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0') return std::string(name) + ": cannot tell where it lies: " + dos::kArchiveBeneathVariable + " is " + text;
    beneath = parts;
  }
  // The file's host name, from zelvo, spares listing its directory to map
  // an alias; taken only beside the identity that open_archive checks.
  std::string_view host_name;
  const char* given = std::getenv(dos::kArchiveNameVariable);
  if (given != nullptr && std::getenv(dos::kArchiveIdentityVariable) != nullptr) {
    host_name = given;
    if (host_name.empty() || host_name == "." || host_name == ".." || host_name.find('/') != std::string_view::npos)
      return std::string(name) + ": cannot tell which file is meant: " + dos::kArchiveNameVariable + " is " + given;
    // zelvo's descriptor of the directory: the entry is taken there, as
    // the identity is checked when it is opened.
    if (const int dir_fd = descriptor_named(dos::kArchiveDirVariable); dir_fd >= 0) {
      place.dir_fd = dir_fd;
      place.owns_dir = false;
      place.name = host_name;
      return std::string();
    }
  }
  std::optional<dos::HostServices::EntryPlace> found = services.entry_place(name, false, beneath, host_name);
  if (!found) return std::string(name) + ": " + why_unresolved(services, name);
  if (found->dir_fd < 0) return std::string(name) + ": cannot open its directory: " + std::strerror(errno);
  place.dir_fd = found->dir_fd;
  place.name = found->name;
  place.still_where_reached = std::move(found->still_where_reached);
  return std::string();
}

std::string open_archive(const ArchivePlace& place, int flags, int& fd, struct stat& st) {
  fd = -1;
  // The identity comes before anything is opened, so a bad one changes
  // nothing.
  std::optional<dos::FileIdentity> expected;
  if (const char* text = std::getenv(dos::kArchiveIdentityVariable)) {
    expected = dos::parse_identity(text);
    if (!expected) return std::string("cannot tell which file is meant: ") + dos::kArchiveIdentityVariable + " is " + text;
  }
  // Not blocking on a pipe, not taking a terminal, not following a link.
  const int open_flags = flags | O_NONBLOCK | O_NOCTTY;
  const int opened = dos::open_beneath(place.dir_fd, place.name, open_flags);
  if (opened < 0) return errno == ELOOP ? kind_text(S_IFLNK) : std::string("cannot open: ") + std::strerror(errno);
  std::string why;
  const int regular = keep_if_regular(opened, open_flags, st, why);
  if (regular < 0) return why;
  if (expected && dos::identity_of(st) != *expected)
    why = kNotTheFileFound;
  else if (!dry_run() && ((st.st_mode & S_IWUSR) == 0 || dos::read_only_by_value(regular))) why = "it is read-only";
  if (!why.empty()) {
    close(regular);
    return why;
  }
  fd = regular;
  return std::string();
}

bool name_leads_to(int dir_fd, const char* name, const struct stat& st) {
  struct stat named;
  return fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && dos::identity_of(named) == dos::identity_of(st);
}

int handed_lock(const struct stat& st, int own_fd) {
  // A descriptor that this process opened itself may have taken the
  // number of one that did not come along.
  const int handed = descriptor_named(dos::kArchiveLockVariable);
  if (handed == own_fd) return -1;
  struct stat theirs;
  if (handed >= 0 && fstat(handed, &theirs) == 0 && dos::identity_of(st) == dos::identity_of(theirs)) return handed;
  return -1;
}

std::string lock_not_handed(const struct stat& st, int own_fd) {
  const char* lock = std::getenv(dos::kArchiveLockVariable);
  const char* given = std::getenv(dos::kArchiveIdentityVariable);
  if (lock == nullptr || given == nullptr || handed_lock(st, own_fd) >= 0) return "";
  const std::optional<dos::FileIdentity> identity = dos::parse_identity(given);
  if (!identity || *identity != dos::identity_of(st)) return "";
  return std::string("the lock that zelvo holds on it did not reach this program: ") + dos::kArchiveLockVariable +
         " names descriptor " + lock + ", which is not this file here (does the command interpreter close descriptors?)";
}

dos::LockResult lock_archive(int fd, struct stat& st, dos::LockClock::time_point deadline) {
  if (const int handed = handed_lock(st, fd); handed >= 0)
    return dos::lock_until(handed, dos::LockKind::kExclusive, deadline);
  const dos::LockResult result = dos::lock_until(fd, dos::LockKind::kExclusive, deadline);
  if (result == dos::LockResult::kLocked && fstat(fd, &st) != 0) return dos::LockResult::kFailed;
  return result;
}

namespace {

// The socket on which zelvo takes the archiver's report, when it asked for
// one; else -1.
int report_socket() {
  const int fd = descriptor_named(dos::kArchiveReportVariable);
  struct stat socket_st;
  return fd >= 0 && fstat(fd, &socket_st) == 0 && S_ISSOCK(socket_st.st_mode) ? fd : -1;
}

// A report of text alone, naming the file that zelvo gave.
bool report_about_given(const char* what) {
  const char* given = std::getenv(dos::kArchiveIdentityVariable);
  const int fd = report_socket();
  if (given == nullptr || fd < 0 || !dos::parse_identity(given)) return false;
  return dos::send_with_descriptors(fd, std::string(given) + " " + what + "\n");
}

// Whether zelvo set variable to "1".
bool set_by_zelvo(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

bool report_replacement(const struct stat& old_st, int new_fd, const struct stat& new_st) {
  const int fd = report_socket();
  if (fd < 0) return false;
  const std::string report = dos::format_identity(dos::identity_of(old_st)) + " " +
                       dos::format_identity(dos::identity_of(new_st)) + "\n";
  // The new file goes along, with the lock that this process holds on it.
  return dos::send_with_descriptors(fd, report, {new_fd}) && set_by_zelvo(dos::kDirectorySyncVariable);
}

bool report_in_use(const std::string& problem) {
  return set_by_zelvo(dos::kArchiveRetryVariable) && problem.starts_with("in use") && report_about_given("busy");
}

bool dry_run() { return set_by_zelvo(dos::kDryRunVariable); }

bool report_check(bool would_change) { return report_about_given(would_change ? "would" : "same"); }

}  // namespace tools
