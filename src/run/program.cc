#include "run/program.h"

#include "run/job.h"
#include "run/options.h"
#include "run/parser.h"
#include "walk/walk.h"

namespace run {

int run_program(int argc, const char* const* argv, console::Console& console, dos::Services& dos,
                dos::CommandRunner& commands) {
  if (console.stdout_redirected()) {
    // The notice is for the screen only, never for the copy.
    console.mirror_output = 0;
    console.cprintln("\3BOutput is being redirected.");
    console.cnewline();
    console.mirror_output = 1;
  }
  Program program{RunOptions{}, console};
  clear_options(program.options);
  if (RunEnd end = parse_command_line(program, argc, argv)) return *end;
  Job job{program, dos, commands};
  return walk::process_dir_list(job);
}

}  // namespace run
