// Words on standard error about what a command line likely holds by
// mistake, and what to type instead. The screen and its copy are left as
// they are, and so is what the run does.
#pragma once

#include <string>
#include <vector>

#include "dos/services.h"
#include "dos/text_stream.h"
#include "run/options.h"

namespace run {

// Says, each as one "zelvo: ..." line on errors:
// - that the list holds an empty entry (two blanks in a row, a blank after
//   "(", blanks before ")"), and the DOS path of the current directory that
//   it means; once, however many there are;
// - for an entry that names nothing while it and the entries after it,
//   joined by blanks, name an existing entry: that a name was split at a
//   blank, and the alias that reaches it;
// - for an entry on a drive letter that no drive maps: which letter, and
//   how to map it;
// - that a second list in parentheses (left in the option text) is ignored.
void warn_about_list(const RunOptions& options, dos::Services& dos, dos::TextStream& errors);

}  // namespace run

namespace run {

// For a command line found invalid: when an argument gives /F a name with a
// "/" in it (a host path such as /F:/srv/bbs/cmt.txt), says that the "/"
// started a switch and which DOS path to type instead, worked out through
// the drive table where it can be.
void explain_invalid_line(int argc, const char* const* argv, dos::Services& dos, dos::TextStream& errors);

// Text as typed, for a message on standard error: a control byte shows as
// "?", so that nothing typed can act on the terminal.
std::string shown(std::string text);

// The words of the command line (argv[1] on) that hold text the DOS
// parser passes over: neither a switch, nor part of a /F: name (which runs
// to the next slash), nor in the list; in the order typed.
std::vector<std::string> ignored_words(int argc, const char* const* argv);

}  // namespace run
