// The run sequence: from the arguments to the exit status.
#pragma once

#include "console/console.h"
#include "dos/services.h"
#include "dos/text_stream.h"

namespace run {

// When "--version" is the whole command line, writes "zelvo VERSION" and a
// line end to out and returns true; otherwise writes nothing.
bool show_version(int argc, const char* const* argv, dos::TextStream& out);

// Runs the program once on its arguments, writing through the console,
// reaching files through dos and archivers through commands, and returns
// the exit status. What the console never shows (archives that were not
// commented, and a closing count of them) goes to errors. The caller ends the process with it after flushing
// standard output; nothing in the run ends the process itself. "--help" as
// the whole command line is taken for "/?"; every other line is parsed as
// it stands.
int run_program(int argc, const char* const* argv, console::Console& console, dos::Services& dos,
                dos::CommandRunner& commands, dos::TextStream& errors);

}  // namespace run
