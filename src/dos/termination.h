// Holding back the signals that end a run (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) while a file is in a changed state, so that a run stopped from
// the terminal or by the system puts the file's attributes and time stamp
// back first. A signal that arrives meanwhile takes effect when the holder
// goes. SIGKILL cannot be held back.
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

}  // namespace dos
