// The run sequence: from the arguments to the exit status.
#pragma once

#include "console/console.h"

namespace run {

// Runs the program once on its arguments, writing through the console, and
// returns the exit status. The caller ends the process with it after
// flushing standard output; nothing in the run ends the process itself.
int run_program(int argc, const char* const* argv, console::Console& console);

}  // namespace run
