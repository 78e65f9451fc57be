// The command-line parser: arguments to the option record and the
// directory list.
#pragma once

#include "run/options.h"

namespace run {

constexpr std::size_t kWorkTextSize = 256;

// Joins arguments 1..argc-1 with single spaces into command_line and upper-
// cases the letters a-z. Returns false, leaving command_line empty, when the
// joined text is longer than 254 characters: it is refused, never cut.
bool join_arguments(RunOptions& options, int argc, const char* const* argv);

// When c occurs in text: out gets what follows its first occurrence, and
// text keeps what stands before it. Otherwise out is empty and text stays.
// out has room for kWorkTextSize bytes.
void split_at(char* text, char c, char* out);

// Scans the option text for switches into flags and comment_file. Returns
// false at the first invalid switch; what was scanned before it stays.
bool scan_switches(const char* option_text, RunOptions& options);

// Fills the option record and the directory list from the arguments, then
// checks them. An empty result means the run goes on; otherwise the run ends
// with that status (1 for an invalid command line, or what check_options
// decides).
RunEnd parse_command_line(Program& program, int argc, const char* const* argv);

}  // namespace run
