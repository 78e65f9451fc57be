#include "dos/termination.h"

#include <initializer_list>

namespace dos {

sigset_t DeferTermination::signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

DeferTermination::DeferTermination() {
  sigset_t held = signals();
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

DeferTermination::~DeferTermination() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace dos
