// A redirection's file or device made a standard stream of the interpreter,
// for the program that it runs.
#pragma once

#include <string>

#include "command/command_text.h"
#include "dos/host.h"

namespace command {

// Opens what r names for a program's standard input (input) or output, into
// fd (-1 for the console: the stream stays as it is). Returns an empty
// string on success, else the whole message: cannot open NAME for "SIGN":
// REASON.
//
// An output file is written only through the name that the layer shows: an
// existing name is opened without following a link at its end and a new one
// is created exclusively; a link, a directory, a named pipe, a device or a
// socket is refused. An input file is read as the name the user typed
// resolves, as an archiver reads a name that it is given; only a regular
// file is opened, so nothing blocks on a pipe or reads a device.
std::string open_redirection(dos::HostServices& services, const Redirection& r, bool input, int& fd);

// The null device for input or for output, the descriptor that
// open_redirection gives for NUL; it stays open, and is not to be closed.
int null_device(bool input);
bool is_null_device(int fd);

}  // namespace command
