#include "replace/scratch_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/archive_name.h"
#include "common/file_io.h"
#include "dos/entry_io.h"
#include "dos/file_lock.h"
#include "dos/names.h"

namespace replace {

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// What the signal handler removes: the one scratch name this process has.
char g_name[64];
int g_dir_fd = -1;
volatile sig_atomic_t g_named = 0;

extern "C" void remove_and_stop(int signal_number) {
  if (g_named) unlinkat(g_dir_fd, g_name, 0);
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, with the default action, once this returns
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

// A signal that the process ignores (as under nohup) stays ignored: its
// old action is put back at once. Called with the stop signals held back,
// so that none meets the handler meanwhile (putting SIG_IGN back drops one
// that came).
void catch_stop_signals() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction action = {};
  action.sa_handler = remove_and_stop;
  action.sa_mask = stop_set();
  for (int s : kStopSignals) {
    struct sigaction old;
    if (sigaction(s, &action, &old) == 0 && old.sa_handler == SIG_IGN) sigaction(s, &old, nullptr);
  }
}

// Holds the stop signals back while it lives.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    const sigset_t set = stop_set();
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

std::string random_scratch_name() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[dos::kScratchLetters];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  std::string name(dos::kScratchPrefix);
  // 248 is a multiple of 62: a byte above it is drawn again.
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    while (bytes[i] >= 248 && getrandom(&bytes[i], 1, 0) != 1) {
    }
    name += kChars[bytes[i] % 62];
  }
  return name;
}

bool is_copy_name(std::string_view name) {
  if (name.size() != dos::kScratchPrefix.size() + dos::kScratchLetters || !name.starts_with(dos::kScratchPrefix))
    return false;
  for (char c : name.substr(dos::kScratchPrefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

namespace {

void remember(const std::string& name, int dir_fd) {
  g_name[name.copy(g_name, sizeof g_name - 1)] = '\0';
  g_dir_fd = dir_fd;
  g_named = 1;
}

}  // namespace

void ScratchFile::forget_name() {
  name_.clear();
  g_named = 0;
}

ScratchFile::~ScratchFile() {
  if (!name_.empty()) {
    StopSignalsHeld held;
    unlinkat(dir_fd_, name_.c_str(), 0);
    g_named = 0;
    if (archive_fd_ >= 0) forget_copy_name(archive_fd_);
  }
  if (fd_ >= 0) close(fd_);
}

std::string ScratchFile::create(int dir_fd, const std::string& archive, int archive_fd) {
  dir_fd_ = dir_fd;
  archive_fd_ = archive_fd;
  archive_ = archive;
  fd_ = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return "cannot create a file beside it: " + tools::errno_text();

  // The handler that removes a named copy is in place before any copy has
  // a name. Where there are no unnamed files, a free name is taken, and
  // locked and marked at once, with the stop signals held back so that
  // none comes between the name and the handler's knowing it. A sweep of
  // this archive waits for its lock, which this run holds.
  StopSignalsHeld held;
  catch_stop_signals();
  if (fd_ < 0) {
    const std::string problem = take_free_name([&](const std::string& name) {
      fd_ = openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      return fd_ >= 0;
    });
    if (!problem.empty()) return "cannot create a file beside it: " + problem.substr(problem.find(": ") + 2);
    note_copy_name(fd_, name_);
  }
  // Taken without waiting (a deadline already past is one try), with the
  // stop signals held back.
  if (std::string problem = dos::lock_problem(dos::lock_until(fd_, dos::LockKind::kExclusive, {})); !problem.empty())
    return "its copy: " + problem;
  if (fstat(fd_, &st_) != 0) return "cannot create a file beside it: " + tools::errno_text();
  mark_as_copy(fd_, st_);
  return "";
}

std::string ScratchFile::take_free_name(const std::function<bool(const std::string&)>& link) {
  int taken = 0;
  for (int draw = 0; draw < kNameDraws; ++draw) {
    const std::string name = random_scratch_name();
    // Noted before the name is taken, so that no moment leaves a named copy
    // that a later run could not find.
    if (archive_fd_ >= 0 && note_copy_name(archive_fd_, name) && archive_noted_) archive_noted_();
    if (fd_ >= 0) note_copy_name(fd_, name);
    if (link(name)) {
      name_ = name;
      remember(name_, dir_fd_);
      return "";
    }
    if (errno != EEXIST) return "cannot name the new archive: " + tools::errno_text();
    ++taken;
  }
  if (archive_fd_ >= 0) forget_copy_name(archive_fd_);
  errno = EEXIST;
  return "cannot name the new archive: " + std::to_string(taken) +
         " names drawn at random were all taken by other files (" + tools::errno_text() + ")";
}

// Links the unnamed file into the directory under a free name drawn at
// random. As root the descriptor itself can be linked; others link it
// through /proc.
std::string ScratchFile::give_name(int old_fd) {
  archive_fd_ = old_fd;
  const std::string self = dos::proc_name(fd_);
  return take_free_name([&](const std::string& name) {
    int done = linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH);
    if (done != 0 && errno == ENOENT) done = linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
    return done == 0;
  });
}

std::string ScratchFile::rename_over(const std::string& target, int old_fd, const struct stat& old_st,
                                     const tools::UploadWatch& upload) {
  StopSignalsHeld held;
  if (name_.empty()) {
    if (std::string problem = give_name(old_fd); !problem.empty()) return problem;
  }
  // The two names are exchanged, so that the old archive stays whole under
  // the scratch name until the last look says it may go; marked as a copy
  // meanwhile, so that a kill then leaves it where a sweep removes it.
  const bool old_marked = mark_as_copy(old_fd, old_st);
  auto unmark_old = [&] {
    if (old_marked) fremovexattr(old_fd, kCopyMark);
  };
  if (renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), RENAME_EXCHANGE) == 0) {
    // What the exchange took from the name must be the old archive: a file
    // renamed over it meanwhile goes back to the name, and stays.
    std::string problem = tools::name_leads_to(dir_fd_, name_.c_str(), old_st) ? "" : tools::kNameLeadsElsewhere;
    if (problem.empty()) problem = upload.still_leased();
    if (!problem.empty()) {
      if (renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), RENAME_EXCHANGE) == 0) {
        unmark_old();
        forget_copy_name(old_fd);
        return problem;
      }
      problem += "; and the old archive cannot be put back: " + tools::errno_text() + " (it is " + name_ + ")";
      forget_name();
      return problem;
    }
    unlinkat(dir_fd_, name_.c_str(), 0);
  } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // No exchange here: the last look comes right before the rename.
    unmark_old();
    if (std::string problem = upload.still_leased(); !problem.empty()) return problem;
    if (renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) return "cannot replace it: " + tools::errno_text();
  } else {
    const std::string problem = "cannot replace it: " + tools::errno_text();
    unmark_old();
    return problem;
  }
  forget_name();
  // The archive is no copy: the mark and the name noted go (when it has
  // none, nothing does).
  fremovexattr(fd_, kCopyMark);
  forget_copy_name(fd_);
  return "";
}

}  // namespace replace
