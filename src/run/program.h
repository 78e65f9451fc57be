// The run sequence: from the arguments to the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/console.h"
#include "dos/services.h"
#include "dos/text_stream.h"
#include "run/options.h"

namespace run {

// When "--version" is the whole command line, writes "zelvo VERSION" and a
// line end to out and returns true; otherwise writes nothing.
bool show_version(int argc, const char* const* argv, dos::TextStream& out);

// What must hold of the machine, beyond the command line, before anything
// is walked: a drive table that can be read, a comment file that the
// archivers can read.
class SetUp {
 public:
  virtual ~SetUp() = default;
  // Empty when the run may go on with these options; else why not, as one
  // sentence for standard error.
  virtual std::string problem(const RunOptions& options) = 0;
  // Why ARJ alone would refuse the comment file that problem found (too
  // long for it); empty when it would not, or problem did not look at one.
  virtual std::string arj_refuses_comment() const { return ""; }
};

// Runs the program once on its arguments, writing through the console,
// reaching files through dos and archivers through commands, and returns
// the exit status. What the console never shows (archives that were not
// commented, and a closing count of them) goes to errors. The caller ends the process with it after flushing
// standard output; nothing in the run ends the process itself. "--help" as
// the whole command line is taken for "/?"; every other line is parsed as
// it stands. Once the command line is accepted, set_up (when given) is asked
// first: a problem ends the run with status 5, said on errors. Then errors
// gets a word on what the directory list likely holds by mistake, and the
// list is walked.
int run_program(int argc, const char* const* argv, console::Console& console, dos::Services& dos,
                dos::CommandRunner& commands, dos::TextStream& errors, SetUp* set_up = nullptr);

}  // namespace run
