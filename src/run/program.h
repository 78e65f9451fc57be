// The run sequence: from the arguments to the exit status.
#pragma once

#include "console/console.h"
#include "dos/services.h"

namespace run {

// Runs the program once on its arguments, writing through the console,
// reaching files through dos and archivers through commands, and returns
// the exit status. The caller ends the process with it after flushing
// standard output; nothing in the run ends the process itself.
int run_program(int argc, const char* const* argv, console::Console& console, dos::Services& dos,
                dos::CommandRunner& commands);

}  // namespace run
