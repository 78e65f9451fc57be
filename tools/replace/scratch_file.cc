#include "replace/scratch_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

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

std::string scratch_name(std::string_view archive, int k) {
  // A 64-bit hash (FNV-1a) of the name, mixed with k (splitmix64), spelt
  // in base 62.
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto mix = [](std::uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
  };
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (unsigned char c : archive) hash = (hash ^ c) * 0x100000001B3u;
  std::uint64_t bits = mix(mix(hash) ^ static_cast<std::uint64_t>(k));
  std::string name(dos::kScratchPrefix);
  for (int i = 0; i < 6; ++i, bits /= 62) name += kChars[bits % 62];
  return name;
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
  }
  if (fd_ >= 0) close(fd_);
}

std::string ScratchFile::create(int dir_fd, const std::string& archive) {
  dir_fd_ = dir_fd;
  archive_ = archive;
  fd_ = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return "cannot create a file beside it: " + tools::errno_text();

  // The handler that removes a named copy is in place before any copy has
  // a name. Where there are no unnamed files, the first free name is taken,
  // and locked and marked at once, with the stop signals held back so that
  // none comes between the name and the handler's knowing it. A sweep of
  // this archive waits for its lock, which this run holds; only a sweep of
  // another archive whose names meet these could take the empty file in the
  // moment before it is locked, and then the copy fails, never the archive.
  StopSignalsHeld held;
  catch_stop_signals();
  for (int k = 0; k < kScratchNames && fd_ < 0; ++k) {
    const std::string name = scratch_name(archive, k);
    fd_ = openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      name_ = name;
      remember(name_, dir_fd);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) return "cannot create a file beside it: " + tools::errno_text();
  // Taken without waiting (a deadline already past is one try), with the
  // stop signals held back.
  if (std::string problem = dos::lock_problem(dos::lock_until(fd_, dos::LockKind::kExclusive, {})); !problem.empty())
    return "its copy: " + problem;
  if (fstat(fd_, &st_) != 0) return "cannot create a file beside it: " + tools::errno_text();
  mark_as_copy(fd_, st_);
  return "";
}

// Links the unnamed file into the directory under its first free scratch
// name. As root the descriptor itself can be linked; others link it
// through /proc.
std::string ScratchFile::give_name() {
  const std::string self = dos::proc_name(fd_);
  for (int k = 0; k < kScratchNames; ++k) {
    const std::string name = scratch_name(archive_, k);
    int done = linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH);
    if (done != 0 && errno == ENOENT) done = linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
    if (done == 0) {
      name_ = name;
      remember(name_, dir_fd_);
      return "";
    }
    if (errno != EEXIST) break;
  }
  return "cannot name the new archive: " + tools::errno_text();
}

std::string ScratchFile::rename_over(const std::string& target, int old_fd, const struct stat& old_st,
                                     const std::function<std::string()>& last_look) {
  StopSignalsHeld held;
  if (name_.empty()) {
    if (std::string problem = give_name(); !problem.empty()) return problem;
  }
  // The two names are exchanged, so that the old archive stays whole under
  // the scratch name until the last look says it may go; marked as a copy
  // meanwhile, so that a kill then leaves it where a sweep removes it.
  const bool old_marked = mark_as_copy(old_fd, old_st);
  auto unmark_old = [&] {
    if (old_marked) fremovexattr(old_fd, kCopyMark);
  };
  if (renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), RENAME_EXCHANGE) == 0) {
    if (std::string problem = last_look ? last_look() : ""; !problem.empty()) {
      if (renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), RENAME_EXCHANGE) == 0) {
        unmark_old();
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
    if (std::string problem = last_look ? last_look() : ""; !problem.empty()) return problem;
    if (renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) return "cannot replace it: " + tools::errno_text();
  } else {
    const std::string problem = "cannot replace it: " + tools::errno_text();
    unmark_old();
    return problem;
  }
  forget_name();
  // The archive is no copy: the mark goes (when it has none, nothing does).
  fremovexattr(fd_, kCopyMark);
  return "";
}

}  // namespace replace
