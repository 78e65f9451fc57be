// How every tool of the project reports an error and gives up.
#pragma once

#include <string>

namespace tools {

// Writes "tool: message" to standard error as one line ending in CR LF, the
// line end of every DOS log, and returns status for the tool to exit with.
int fail(const char* tool, int status, const std::string& message);

}  // namespace tools
