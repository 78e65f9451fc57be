#include "dos/termination.h"

#include <initializer_list>

namespace dos {

sigset_t DeferTermination::signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&set, signal);
  return set;
}

DeferTermination::DeferTermination() {
  sigset_t held = signals();
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

DeferTermination::~DeferTermination() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void stop_for_lost_reader() {
  // A held-back signal stays pending even with its default action, so the
  // run ends when the file in hand is put back.
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
}

}  // namespace dos
