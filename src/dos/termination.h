// Holding back the signals that end a run (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, and SIGPIPE when the reader of the output goes away) while a file
// is in a changed state, so that a stopped run puts the file's attributes
// and time stamp back first. A signal that arrives meanwhile takes effect
// when the holder goes. SIGKILL cannot be held back.
#pragma once

#include <signal.h>

namespace dos {

class DeferTermination {
 public:
  DeferTermination();
  ~DeferTermination();
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;

  // The signals held back; a program started meanwhile gets them back.
  static sigset_t signals();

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

// Ends the run because the reader of its output has gone (a write failed
// with EPIPE): by SIGPIPE, as if it had not been ignored, at once or, while
// a DeferTermination holds, once it goes.
void stop_for_lost_reader();

}  // namespace dos
