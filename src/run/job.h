// What the walk and the per-file procedure work with once the command line
// has been accepted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "dos/file_lock.h"
#include "dos/services.h"
#include "dos/termination.h"
#include "run/failures.h"
#include "run/options.h"

namespace run {

// The files passed over for now because another process held them (their
// lock, a lease, an upload), in the walk's order, each with the place kept
// on the screen for what it shows when it is tried again; and how long the
// run may still wait for them, one deadline for the whole run.
struct PassedOver {
  struct Entry {
    std::string path;
    std::unique_ptr<dos::FileInHand> file;  // as the walk found it, its lock let go
    std::size_t place = 0;
    bool announced = false;  // its /M line is already on the screen
    bool cheap = false;      // its lock was held: trying again costs a call
  };
  std::deque<Entry> entries;
  std::chrono::nanoseconds wait_left = dos::kLockDeadline;
};

// Archives whose archiver runs while the walk goes on (--jobs), in the
// walk's order, each with its place on the screen for what its end shows,
// and what that end needs to know of it.
struct InFlight {
  struct Entry {
    std::string path;
    std::unique_ptr<dos::FileInHand> file;  // locked, its bits cleared as asked
    std::size_t place = 0;
    std::uint64_t ticket = 0;
    std::string command;
    bool clear = false;              // its bits were cleared, to be put back
    bool archive_bit_clear = false;  // its archive attribute was clear
    bool watch_changes = false;
  };
  std::deque<Entry> entries;
  // How many may be in flight at once: 1 runs each archiver to its end.
  unsigned most = 1;
  // While files are in flight, the signals that end a run are held back, as
  // for the one file in hand; the files in hand are finished first.
  std::unique_ptr<dos::DeferTermination> defer;
};

struct Job {
  Program& program;
  dos::Services& dos;
  dos::CommandRunner& commands;
  // The archives whose command could not run or failed.
  Failures& failures;
  PassedOver passed_over{};
  InFlight in_flight{};
};

}  // namespace run
