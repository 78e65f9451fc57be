// The archive an archiver is given, named by a DOS path, and how it is
// opened for a change: never through a link, and, when zelvo named the
// very file it means, only that file, so that a tree that changes during
// the run can lead the change nowhere else.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>

#include "dos/file_lock.h"
#include "dos/host.h"

namespace tools {

// Where the archive lies: its directory, open for reading (so that it can
// be synced and locked), and its host name there.
class ArchivePlace {
 public:
  ArchivePlace() = default;
  ArchivePlace(const ArchivePlace&) = delete;
  ArchivePlace& operator=(const ArchivePlace&) = delete;
  ~ArchivePlace();
  int dir_fd = -1;
  bool owns_dir = true;  // false for zelvo's own descriptor, which stays open
  std::string name;
  // Empty while the directory is still where the archive was found, else
  // why not: asked before each change, so that a directory moved out of
  // the tree meanwhile is left alone.
  std::string moved() const;
  std::function<bool()> still_where_reached;
};

// Finds the archive that name stands for: as the layer resolves a name,
// except that the parts that zelvo says lie below its listed directory
// (ZELVO_ARCHIVE_BENEATH) are reached without following any link, and,
// when zelvo gives the file's host name (ZELVO_ARCHIVE_NAME) beside its
// identity, the last part is that entry, found without listing its
// directory. When zelvo also hands the directory's descriptor
// (ZELVO_ARCHIVE_DIR), no part of the path is resolved at all: the entry is
// taken in that directory. Empty on success, else why not, as a message:
// "NAME: No such file or directory".
std::string find_archive(dos::HostServices& services, const char* name, ArchivePlace& place);

// Opens the archive at place with flags (O_RDONLY or O_RDWR): the name
// itself, not a link in its place, a regular file, not read-only (refused
// whoever asks, as DOS refuses writing to it), and, when zelvo passed the
// identity of the file it means (ZELVO_ARCHIVE_ID), that very file.
// Returns a blocking, close-on-exec descriptor in fd and an empty string,
// or why not: "it is a symbolic link", "it is read-only", "it is not the
// file that was found: ...", to follow the archive's name in a message.
// st receives the descriptor's stat taken at the opening.
std::string open_archive(const ArchivePlace& place, int flags, int& fd, struct stat& st);

// Why an archive opened again is refused when it is no longer the file
// that was found.
inline constexpr const char* kNotTheFileFound =
    "it is not the file that was found: the name has been given to another file since";
// Why a change is given up when, while it is made, the archive's name comes
// to lead to another file (one renamed over it).
inline constexpr const char* kNameLeadsElsewhere =
    "its name now leads to another file, renamed over it while it was changed; nothing was changed";

// Whether name in the directory dir_fd, not followed when it is a link, is
// the file whose stat is st.
bool name_leads_to(int dir_fd, const char* name, const struct stat& st);

// Locks the archive open on fd exclusively, trying until deadline. When
// zelvo holds that very file's lock for this command (ZELVO_ARCHIVE_LOCK
// names a descriptor of the same file), the lock is taken through that
// descriptor, at once: zelvo took it for this run of the archiver.
// st is the stat of fd taken before the lock; it is taken again when this
// process had to take the lock itself, as another run that held it may
// have changed the file meanwhile (zelvo's lock was held since before this
// process opened the file, so nobody who keeps the locks changed it since).
dos::LockResult lock_archive(int fd, struct stat& st, dos::LockClock::time_point deadline);

// Why the archive whose stat is st is not to be waited for: zelvo holds
// its lock for this command (ZELVO_ARCHIVE_LOCK is set, and ZELVO_ARCHIVE_ID
// names this file), but the descriptor did not come along, so a wait would
// be for zelvo itself. Empty otherwise. own_fd: the archive's descriptor
// that this process opened, which is never the one handed.
std::string lock_not_handed(const struct stat& st, int own_fd);

// The descriptor that zelvo handed over with its lock (ZELVO_ARCHIVE_LOCK)
// when it is one of the file whose stat is st, other than own_fd; else -1.
int handed_lock(const struct stat& st, int own_fd);

// Tells zelvo, when it asked (ZELVO_ARCHIVE_REPORT names a socket), that the
// archive given, whose fstat is old_st, has been replaced by the file open on
// new_fd (whose fstat, for its identity, is new_st), which now bears its name: zelvo then puts what it saved back on
// that file only, through new_fd, which goes along with the lock this
// process holds on it. Says nothing otherwise. True when zelvo was told, and
// said (ZELVO_SYNCS_DIRECTORY) that it syncs the directory itself.
bool report_replacement(const struct stat& old_st, int new_fd, const struct stat& new_st);

// A dry run (ZELVO_DRY_RUN=1, set by zelvo): the archiver checks everything
// it would check, as if /R had cleared the archive's bits, and writes
// nothing at all; report_check then says what it would do.
bool dry_run();
// Tells zelvo, on its report socket, what the change would do to the file
// zelvo gave: "ID would" or "ID same". False when there is no socket.
bool report_check(bool would_change);

// When zelvo will try the archive again later (ZELVO_ARCHIVE_RETRY) and
// problem says that another process has it in use ("in use: ..."), tells
// zelvo so on its report socket, naming the file zelvo gave; true then, and
// the archiver ends failed without a message: zelvo says what happened.
bool report_in_use(const std::string& problem);

}  // namespace tools
