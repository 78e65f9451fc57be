// What the walk and the per-file procedure work with once the command line
// has been accepted.
#pragma once

#include "dos/services.h"
#include "run/failures.h"
#include "run/options.h"

namespace run {

struct Job {
  Program& program;
  dos::Services& dos;
  dos::CommandRunner& commands;
  // The archives whose command could not run or failed.
  Failures& failures;
};

}  // namespace run
