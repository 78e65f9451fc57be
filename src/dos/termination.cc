#include "dos/termination.h"

#include <initializer_list>

namespace dos {

namespace {

void (*volatile last_act)() = nullptr;

void act_then_stop(int signal_number) {
  if (last_act != nullptr) last_act();
  // Ends the process by the signal once the handler returns and the mask
  // lets it through.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void handle_by_acting_then_stopping(int signal_number);

}  // namespace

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

namespace {

void handle_by_acting_then_stopping(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = act_then_stop;
  action.sa_mask = DeferTermination::signals();
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void before_stopping(void (*act)()) {
  last_act = act;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      handle_by_acting_then_stopping(signal_number);
  }
}

void stop_for_lost_reader() {
  // Handled even where it was ignored: a held-back signal stays pending, so
  // the run ends, with the last act, when the file in hand is put back.
  handle_by_acting_then_stopping(SIGPIPE);
  raise(SIGPIPE);
}

}  // namespace dos
