// Starting a program as the command interpreter would leave it: with every
// signal at its default and none held back, whatever this process
// inherited (an ignored signal stays ignored across exec, and so does the
// mask), its standard streams as given, and an environment of its own.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace dos {

// The signals that this process ignores, which a program started from it
// would inherit ignored. One query per signal: a process that starts many
// programs takes it once.
std::vector<int> ignored_signals();

// Puts every ignored signal of this process back to its default and holds
// none back. The kernel's own call is used, as the C library's sigaction
// refuses the two signals that the library keeps for itself, and its
// posix_spawn leaves those ignored in every child.
void reset_signal_dispositions();

// Makes descriptor fd the standard stream target (0 or 1) for a program
// about to be run; -1 leaves the stream as it is. A stream that was closed
// may have lent its number to fd, which then only has to stay open across
// exec. False, with errno, on failure. Makes system calls only, so a child
// between vfork and exec may call it.
bool make_standard_stream(int fd, int target);

// Starts the program at host path program with argv words and environment
// entries ("NAME=value"), input and output (descriptors; -1 keeps the
// stream) as its standard input and output, the signals to_default (this
// process's ignored_signals()) at their default and none held back, and
// the descriptors passed kept open across exec (in the child alone).
// Returns its process id, or -1 with errno when it could not be started.
pid_t start_program(const std::string& program, const std::vector<std::string>& words,
                    const std::vector<std::string>& environment, int input, int output,
                    const std::vector<int>& to_default, const std::vector<int>& passed = {});

}  // namespace dos
