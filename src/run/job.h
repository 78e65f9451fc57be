// What the walk and the per-file procedure work with once the command line
// has been accepted.
#pragma once

#include "dos/services.h"
#include "run/options.h"

namespace run {

struct Job {
  Program& program;
  dos::Services& dos;
  dos::CommandRunner& commands;
  // Set when an archiver command could not run or returned nonzero.
  bool command_failed = false;
};

}  // namespace run
