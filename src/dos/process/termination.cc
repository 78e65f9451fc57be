#include "dos/termination.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "dos/entry_io.h"

namespace dos {

namespace {

// The signals that end a run.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void (*volatile last_act)() = nullptr;

void act_then_stop(int signal_number) {
  if (last_act != nullptr) last_act();
  // Ends the process by the signal once the handler returns and the mask
  // lets it through.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void handle_by_acting_then_stopping(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = act_then_stop;
  action.sa_mask = DeferTermination::signals();
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

sigset_t DeferTermination::signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

bool DeferTermination::one_waits() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int signal_number : kEndingSignals)
    if (sigismember(&pending, signal_number) == 1) return true;
  return false;
}

DeferTermination::DeferTermination() {
  sigset_t held = signals();
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

DeferTermination::~DeferTermination() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void before_stopping(void (*act)()) {
  last_act = act;
  for (int signal_number : kEndingSignals) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      handle_by_acting_then_stopping(signal_number);
  }
}

StopsPassedOn::StopsPassedOn(const std::vector<int>& ignored) {
  sigemptyset(&waited_);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (std::find(ignored.begin(), ignored.end(), signal_number) == ignored.end()) sigaddset(&waited_, signal_number);
  sigaddset(&waited_, SIGCHLD);
  sigprocmask(SIG_BLOCK, &waited_, &previous_);
}

StopsPassedOn::~StopsPassedOn() {
  if (received_ != 0) raise(received_);
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

// What is left of the time until end, none when it has passed.
struct timespec left_until(const struct timespec& end) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  struct timespec left = {end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_nsec += 1'000'000'000;
    --left.tv_sec;
  }
  if (left.tv_sec < 0) left = {0, 0};
  return left;
}

// Whether two sets hold the same signals, compared signal by signal: glibc
// fills only the words of a sigset_t that the kernel reads, and leaves the
// rest as it found it.
bool same_signals(const sigset_t& one, const sigset_t& other) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    if (sigismember(&one, signal_number) != sigismember(&other, signal_number)) return false;
  return true;
}

}  // namespace

void StopsPassedOn::pass_on(pid_t pid, int signal_number, struct timespec& grace_end) {
  kill(pid, signal_number);
  if (received_ != 0) return;
  received_ = signal_number;
  clock_gettime(CLOCK_MONOTONIC, &grace_end);
  grace_end.tv_sec += kStopGraceSeconds;
}

bool StopsPassedOn::wait(pid_t pid, int& status) {
  close_set_aside();
  struct timespec grace_end = {0, 0};
  for (;;) {
    // SIGCHLD, held back since before the program started, says when it
    // ends; a stop signal, when one comes; a timeout, when the grace that
    // the first stop signal began is over.
    siginfo_t info;
    int signal_number;
    if (received_ == 0) {
      signal_number = sigwaitinfo(&waited_, &info);
    } else {
      const struct timespec left = left_until(grace_end);
      signal_number = sigtimedwait(&waited_, &info, &left);
    }
    if (signal_number < 0 && errno == EAGAIN) {
      kill(pid, SIGKILL);
      break;
    }
    if (signal_number == SIGCHLD) {
      const pid_t ended = waitpid(pid, &status, WNOHANG);
      if (ended == pid) return true;
      if (ended < 0 && errno != EINTR) return false;
    } else if (signal_number > 0) {
      pass_on(pid, signal_number, grace_end);
    }
  }
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

long StopsPassedOn::wait_for_reply(pid_t pid, int socket, void* reply, std::size_t size, int& status) {
  close_set_aside();
  // The signals held back come through a descriptor, beside the socket:
  // one for the run, as the set waited for does not change.
  static int signals = -1;
  static sigset_t watched_set;
  if (signals >= 0 && !same_signals(watched_set, waited_)) {
    close(signals);
    signals = -1;
  }
  if (signals < 0) {
    signals = signalfd(-1, &waited_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) return -1;
    watched_set = waited_;
  }
  struct timespec grace_end = {0, 0};
  long result = -1;
  for (;;) {
    pollfd watched[2] = {{socket, POLLIN, 0}, {signals, POLLIN, 0}};
    int timeout = -1;
    if (received_ != 0) {
      const struct timespec left = left_until(grace_end);
      timeout = static_cast<int>(left.tv_sec * 1000 + left.tv_nsec / 1'000'000) + 1;
    }
    const int ready = poll(watched, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      kill(pid, SIGKILL);
      continue;
    }
    if (watched[0].revents != 0) {
      const ssize_t n = recv(socket, reply, size, MSG_DONTWAIT);
      if (n > 0) {
        result = n;
        break;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Closed: the program has ended, or is ending.
      while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
      result = 0;
      break;
    }
    signalfd_siginfo info;
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int signal_number = static_cast<int>(info.ssi_signo);
      if (signal_number == SIGCHLD) {
        // Its end, or another's; the socket tells of its own.
        continue;
      }
      pass_on(pid, signal_number, grace_end);
    }
  }
  return result;
}

void stop_for_lost_reader() {
  // Handled even where it was ignored: a held-back signal stays pending, so
  // the run ends, with the last act, when the file in hand is put back.
  handle_by_acting_then_stopping(SIGPIPE);
  raise(SIGPIPE);
}

}  // namespace dos
