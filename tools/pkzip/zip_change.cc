#include "pkzip/zip_change.h"
#include "common/runner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include "common/bytes.h"
#include "common/file_io.h"
#include "dos/entry_io.h"
#include "dos/file_identity.h"
#include "dos/held_directory.h"
#include "pkzip/zip_comment.h"
#include "replace/replace_file.h"
#include "replace/scratch_file.h"

namespace zip {

namespace {

// The bytes before an end record's comment length, which the change never
// touches: a record holds them, so that it is applied only where they
// still stand.
constexpr std::size_t kFixedSize = kEndSize - 2;
constexpr std::string_view kRecordMagic = "ZVTAIL1";

// A change of the tail: from position + kFixedSize on, the file is to hold
// tail (the new comment length and comment) and end there.
struct TailChange {
  std::uint64_t position = 0;
  std::string fixed;
  std::string tail;
  std::uint64_t end() const { return position + kFixedSize + tail.size(); }
};

std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The record's value: a mark, the identity of the archive it belongs to
// (as it stays across a restart), the change, and a CRC-32 of all that.
std::string encode(const TailChange& change, const std::string& identity) {
  std::string out(kRecordMagic);
  tools::put_le(out, identity.size(), 2);
  out += identity;
  tools::put_le(out, change.position, 8);
  out += change.fixed;
  tools::put_le(out, change.tail.size(), 4);
  out += change.tail;
  tools::put_le(out, crc_of(out), 4);
  return out;
}

// The change in value when it is a whole record of the archive whose
// identity is given.
bool decode(std::string_view value, const std::string& identity, TailChange& change) {
  auto at = [&](std::size_t offset) { return reinterpret_cast<const unsigned char*>(value.data()) + offset; };
  if (value.size() < kRecordMagic.size() + 2 + 8 + kFixedSize + 4 + 4 || !value.starts_with(kRecordMagic)) return false;
  const std::size_t body = value.size() - 4;
  if (crc_of(value.substr(0, body)) != tools::get32(at(body))) return false;
  std::size_t offset = kRecordMagic.size();
  const std::size_t id_size = tools::get16(at(offset));
  offset += 2;
  if (offset + id_size + 8 + kFixedSize + 4 > body || value.substr(offset, id_size) != identity) return false;
  offset += id_size;
  change.position = tools::get64(at(offset));
  offset += 8;
  change.fixed = value.substr(offset, kFixedSize);
  offset += kFixedSize;
  const std::size_t tail_size = tools::get32(at(offset));
  offset += 4;
  if (offset + tail_size != body || tail_size < 2 || tail_size > 2 + kMaxComment) return false;
  change.tail = value.substr(offset, tail_size);
  return true;
}

// A write lease on the archive's descriptor: held, the kernel says that no
// other process has the file open, and makes one that opens it wait.
class WriteLease {
 public:
  explicit WriteLease(int fd) : fd_(fd) {
    // The break comes as SIGIO, whose default ends the process; whether it
    // came is asked instead (F_GETLEASE).
    signal(SIGIO, SIG_IGN);
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) held_ = true;
    else in_use_ = errno == EAGAIN;
  }
  ~WriteLease() { give_back(); }
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;

  bool held() const { return held_; }
  // Another process has the file open (EAGAIN). Neither this nor held():
  // no lease here (not the owner nor root, or no leases on this file
  // system), so nothing is known.
  bool in_use() const { return in_use_; }
  // Held, and no process has tried to open the file since.
  bool unbroken() const { return held_ && fcntl(fd_, F_GETLEASE) == F_WRLCK; }
  void give_back() {
    if (held_) fcntl(fd_, F_SETLEASE, F_UNLCK);
    held_ = false;
  }

 private:
  int fd_;
  bool held_ = false;
  bool in_use_ = false;
};

// The locked archive open on fd, whose fstat is st, opened again for
// writing, without waiting for anyone's lease: -1 with why set when not.
int open_writable(const tools::ArchivePlace& place, int fd, const struct stat& st, struct stat& now, std::string& why) {
  // Through its descriptor, or, without /proc, by its name again; either
  // way only the file that is locked.
  int writable = open(dos::proc_name(fd).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (writable < 0 && errno == ENOENT) writable = dos::open_beneath(place.dir_fd, place.name, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (writable < 0 && errno == EWOULDBLOCK) why = kOpenElsewhere;
  else if (writable < 0 || fstat(writable, &now) != 0) why = "cannot open for writing: " + tools::errno_text();
  else if (dos::identity_of(now) != dos::identity_of(st)) why = tools::kNotTheFileFound;
  if (why.empty()) return writable;
  if (writable >= 0) close(writable);
  return -1;
}

// The change that comment makes to the archive open on fd, whose fstat is
// st: empty string with change set (its tail empty when nothing is to
// change), or why the archive or the comment is refused.
std::string plan(int fd, const struct stat& st, std::string_view comment, TailChange& change) {
  ArchiveBytes archive(fd, static_cast<std::uint64_t>(st.st_size));
  if (!archive.read_tail()) return "cannot read: " + tools::errno_text();
  EndRecord record;
  if (std::string problem = find_end_record(archive, record); !problem.empty()) return problem;
  change.position = record.position;
  if (!archive.read(record.position, kFixedSize, change.fixed)) return "cannot read: " + tools::errno_text();
  std::string old_comment;
  if (!archive.read(record.position + kEndSize, record.comment_length, old_comment))
    return "cannot read: " + tools::errno_text();
  change.tail.clear();
  if (record.padding == 0 && old_comment == comment) return "";
  tools::put_le(change.tail, comment.size(), 2);
  change.tail.append(comment);
  // Readers take the last signature that leads to a directory, so none may
  // start after this record's own: not in its fields, the new length or
  // the new comment.
  if ((change.fixed.substr(1) + change.tail).find(kEndSignature) != std::string::npos)
    return "comment would form the end-record signature PK\\5\\6 with the end record's fields";
  return "";
}

std::string by_copy(const tools::ArchivePlace& place, int fd, const struct stat& st, const TailChange& change) {
  return replace::replace_unless_written(place, fd, st, {{}, 0, change.position + kFixedSize, change.tail});
}

// The record of change on the archive open on fd, made durable with it.
// False (errno set) when the file system keeps no such record.
bool keep_record(int fd, const struct stat& st, const TailChange& change) {
  const std::string value = encode(change, replace::lasting_identity(fd, st));
  return fsetxattr(fd, record_attribute(), value.data(), value.size(), 0) == 0 && fsync(fd) == 0;
}

// Its removal is made durable by the next sync of the file: zelvo's, once
// it has put back what it saved, or the next change's. Until then a cut may
// bring it back, and the next run finds the change already made.
void drop_record(int fd) { fremovexattr(fd, record_attribute()); }

// The tail as change has it, on the archive open for writing on writable,
// synced.
std::string apply(int writable, const TailChange& change) {
  if (!tools::write_at(writable, change.position + kFixedSize, change.tail) ||
      ftruncate(writable, static_cast<off_t>(change.end())) != 0 || fsync(writable) != 0)
    return "cannot write: " + tools::errno_text();
  return "";
}

// Finishes, on the archive open on fd whose fstat st is, the change in
// place whose record a power cut or a kill left on it; st is then the
// file's anew. Empty string when there was none, or once it is done, else
// why not. A record that is not this very file's own (copied with it, say)
// or no longer fits it is dropped unused; run by a user, only a record on
// that user's own file is looked at.
std::string finish_pending(const tools::ArchivePlace& place, int fd, struct stat& st) {
  if (tools::runner_uid() != 0 && st.st_uid != tools::runner_uid()) return "";
  // Most archives bear no record: asked first without a buffer, so that
  // none is made for them.
  if (fgetxattr(fd, record_attribute(), nullptr, 0) < 0) return "";
  std::string value(kRecordMagic.size() + 64 + kFixedSize + 2 + kMaxComment + 4, '\0');
  const ssize_t size = fgetxattr(fd, record_attribute(), value.data(), value.size());
  if (size < 0) return "";
  value.resize(static_cast<std::size_t>(size));
  TailChange change;
  std::string fixed, now_tail;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (!decode(value, replace::lasting_identity(fd, st), change) ||
      file_size < change.position + kFixedSize || !tools::read_at(fd, change.position, kFixedSize, fixed) ||
      fixed != change.fixed) {
    drop_record(fd);
    return "";
  }
  if (file_size == change.end() && tools::read_at(fd, change.position + kFixedSize, change.tail.size(), now_tail) &&
      now_tail == change.tail) {
    drop_record(fd);
    return "";
  }
  WriteLease lease(fd);
  if (lease.in_use()) return std::string(kOpenElsewhere) + "; a change that was cut short waits to be finished";
  lease.give_back();
  struct stat now;
  std::string why;
  const int writable = open_writable(place, fd, st, now, why);
  if (writable < 0) return why;
  why = apply(writable, change);
  close(writable);
  if (!why.empty()) return why;
  drop_record(fd);
  if (fstat(fd, &st) != 0) return "cannot read: " + tools::errno_text();
  return "";
}

std::string in_place(const tools::ArchivePlace& place, int fd, const struct stat& st, const TailChange& change,
                     std::string_view comment, WriteLease& lease) {
  if (!keep_record(fd, st, change)) {
    const int error = errno;
    drop_record(fd);
    lease.give_back();
    if (st.st_nlink == 1) return by_copy(place, fd, st, change);
    errno = error;
    return "cannot keep a record of the change: " + tools::errno_text();
  }
  // Someone who opened it while the record was written waits for the
  // lease: the archive is left to them.
  if (!lease.unbroken()) {
    drop_record(fd);
    return kOpenElsewhere;
  }
  lease.give_back();
  struct stat now;
  std::string why;
  const int writable = open_writable(place, fd, st, now, why);
  if (writable < 0) {
    drop_record(fd);
    return why;
  }
  why = replace_comment(writable, now, comment);
  close(writable);
  // A write that could not be undone leaves the record for the next run.
  if (why.empty() || why.find("may be damaged") == std::string::npos) drop_record(fd);
  return why;
}

}  // namespace

std::string check_comment(int fd, const struct stat& locked, std::string_view comment, bool& would_change) {
  if (std::string problem = comment_problem(comment); !problem.empty()) return problem;
  if (!S_ISREG(locked.st_mode)) return "not a ZIP archive (not a regular file)";
  TailChange change;
  if (std::string problem = plan(fd, locked, comment, change); !problem.empty()) return problem;
  would_change = !change.tail.empty();
  return "";
}

const char* record_attribute() { return tools::runner_uid() == 0 ? "trusted.zelvo-pkzip.tail" : "user.zelvo-pkzip.tail"; }

std::string change_comment(const tools::ArchivePlace& place, int fd, const struct stat& locked,
                           std::string_view comment) {
  if (std::string problem = comment_problem(comment); !problem.empty()) return problem;
  if (!S_ISREG(locked.st_mode)) return "not a ZIP archive (not a regular file)";
  struct stat st = locked;
  replace::remove_leftovers(place.dir_fd, fd, st);
  if (std::string problem = finish_pending(place, fd, st); !problem.empty()) return problem;
  TailChange change;
  if (std::string problem = plan(fd, st, comment, change); !problem.empty()) return problem;
  if (change.tail.empty()) return "";
  if (static_cast<std::uint64_t>(st.st_size) <= kCopyLimit && st.st_nlink == 1)
    return by_copy(place, fd, st, change);
  WriteLease lease(fd);
  if (lease.in_use()) return kOpenElsewhere;
  if (lease.held()) return in_place(place, fd, st, change, comment, lease);
  lease.give_back();
  if (st.st_nlink == 1) return by_copy(place, fd, st, change);
  return "has other hard links, and whether another process has it open cannot be told";
}

}  // namespace zip
