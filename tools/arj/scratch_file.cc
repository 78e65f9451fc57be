#include "arj/scratch_file.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include "common/file_io.h"
#include "dos/file_lock.h"
#include "dos/names.h"

namespace arj {

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};
constexpr int kNameTries = 100;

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

// A signal that the process ignores (as under nohup) stays ignored.
void catch_stop_signals() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction action = {};
  action.sa_handler = remove_and_stop;
  action.sa_mask = stop_set();
  for (int s : kStopSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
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

// A fresh scratch name: the prefix and six random letters or digits.
std::string scratch_name() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No random bytes yet (early boot): the time, the process and a count
    // still make a clash rare, and a clash only means another try.
    static unsigned count = 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20) ^
                        (static_cast<unsigned long>(++count) << 40);
    for (unsigned char& c : random) {
      c = static_cast<unsigned char>(mix);
      mix /= 62;
    }
  }
  std::string name(dos::kScratchPrefix);
  for (unsigned char c : random) name += kChars[c % (sizeof kChars - 1)];
  return name;
}

// The copy is this run's alone, so its lock is free unless someone meddles;
// that is not waited for long either.
std::string lock_copy(int fd) {
  const std::string problem = dos::lock_problem(dos::lock_within_deadline(fd));
  return problem.empty() ? problem : "its copy: " + problem;
}

void remember(const std::string& name, int dir_fd) {
  g_name[name.copy(g_name, sizeof g_name - 1)] = '\0';
  g_dir_fd = dir_fd;
  g_named = 1;
}

}  // namespace

ScratchFile::~ScratchFile() {
  if (!name_.empty()) {
    StopSignalsHeld held;
    unlinkat(dir_fd_, name_.c_str(), 0);
    g_named = 0;
  }
  if (fd_ >= 0) close(fd_);
}

std::string ScratchFile::create(int dir_fd) {
  dir_fd_ = dir_fd;
  catch_stop_signals();
  fd_ = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return lock_copy(fd_);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return "cannot create a file beside it: " + tools::errno_text();

  // No unnamed files here: the name is made and locked while this run holds
  // the directory's lock, which keeps remove_leftovers out meanwhile. The
  // stop signals wait only while the name is made and remembered, never
  // while a lock is waited for.
  const dos::LockResult directory = dos::lock_within_deadline(dir_fd, dos::LockKind::kShared);
  if (directory != dos::LockResult::kLocked) return "its directory: " + dos::lock_problem(directory);
  for (int i = 0; i < kNameTries && fd_ < 0; ++i) {
    const std::string name = scratch_name();
    StopSignalsHeld held;
    fd_ = openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      name_ = name;
      remember(name_, dir_fd);
    } else if (errno != EEXIST) {
      break;
    }
  }
  const std::string problem = fd_ < 0 ? "cannot create a file beside it: " + tools::errno_text() : lock_copy(fd_);
  flock(dir_fd, LOCK_UN);
  return problem;
}

// Links the unnamed file into the directory under a fresh scratch name. As
// root the descriptor itself can be linked; others link it through /proc.
std::string ScratchFile::give_name() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int i = 0; i < kNameTries; ++i) {
    const std::string name = scratch_name();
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

std::string ScratchFile::rename_over(const std::string& target) {
  StopSignalsHeld held;
  if (name_.empty()) {
    if (std::string problem = give_name(); !problem.empty()) return problem;
  }
  if (renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) return "cannot replace it: " + tools::errno_text();
  name_.clear();
  g_named = 0;
  return "";
}

}  // namespace arj
