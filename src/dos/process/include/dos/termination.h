// Holding back the signals that end a run (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, and SIGPIPE when the reader of the output goes away) while a file
// is in a changed state, so that a stopped run puts the file's attributes
// and time stamp back first. A signal that arrives meanwhile takes effect
// when the holder goes. SIGKILL cannot be held back.
#pragma once

#include <cstddef>
#include <ctime>
#include <signal.h>
#include <sys/types.h>
#include <vector>

namespace dos {

class DeferTermination {
 public:
  DeferTermination();
  ~DeferTermination();
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;

  // The signals held back; a program started meanwhile gets them back.
  static sigset_t signals();
  // Whether one of them has come and waits to take effect.
  static bool one_waits();

 private:
  sigset_t previous_;
};

// Has every one of those signals that this process does not ignore call
// act, from its handler, before the process ends by that signal just as it
// would have without the handler; stop_for_lost_reader calls act too. act
// may make only async-signal-safe calls (write, say). A program started
// later gets the default action back, as exec gives it for a handled
// signal. One act per process; a later call replaces it.
void before_stopping(void (*act)());

// Stop signals passed on to a program that this process waits for, so
// that a run stopped while its archiver waits for a lock or copies a big
// archive ends at once: the program gets the signal, cleans up and ends,
// and then this process ends by the same signal (through its handler, if
// it has one), at once or, under a DeferTermination, once the file in hand
// is put back. While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT (those
// that this process does not ignore) and SIGCHLD are held back, so that
// none falls between starting the program and waiting for it: make it
// before the program starts.
class StopsPassedOn {
 public:
  // ignored: the signals that this process ignores, which stay ignored.
  explicit StopsPassedOn(const std::vector<int>& ignored);
  // Raises again in this process the first stop signal that came, and
  // gives back the signal mask, so that it takes effect as soon as nothing
  // holds it back.
  ~StopsPassedOn();
  StopsPassedOn(const StopsPassedOn&) = delete;
  StopsPassedOn& operator=(const StopsPassedOn&) = delete;

  // Waits for the process pid to end, passing on to it each stop signal
  // that comes meanwhile; one still running kStopGraceSeconds after the first
  // is killed (SIGKILL). True with its wait status, or false with errno.
  bool wait(pid_t pid, int& status);
  // The same for a program that serves requests on socket: waits for a
  // reply of up to size bytes there, or for pid to end. The reply's length
  // (0 when the program closed the socket or ended, with its wait status in
  // status then), or -1 with errno.
  long wait_for_reply(pid_t pid, int socket, void* reply, std::size_t size, int& status);

  // How long a program that was passed a stop signal has to end.
  static constexpr int kStopGraceSeconds = 5;

 private:
  // Passes a stop signal on to pid; the first one starts the grace, which
  // ends at grace_end.
  void pass_on(pid_t pid, int signal_number, struct timespec& grace_end);
  sigset_t waited_;
  sigset_t previous_;
  int received_ = 0;
};

// Ends the run because the reader of its output has gone (a write failed
// with EPIPE): by SIGPIPE, as if it had not been ignored, at once or, while
// a DeferTermination holds, once it goes.
void stop_for_lost_reader();

}  // namespace dos
