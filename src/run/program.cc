/*
 * Carries one run from the arguments to the exit status. It prints the redirection notice, parses
 * the line, lets the machine checks object, and only then walks the list. Each stage may end the
 * run with its own status before the next begins.
 */
#include "run/program.h"

#include <cstring>

#include "run/job.h"
#include "run/advice.h"
#include "run/options.h"
#include "run/parser.h"
#include "walk/walk.h"

namespace run {

namespace {

bool whole_line_is(int argc, const char* const* argv, const char* word) {
  return argc == 2 && std::strcmp(argv[1], word) == 0;
}

}  // namespace

bool show_version(int argc, const char* const* argv, dos::TextStream& out) {
  if (!whole_line_is(argc, argv, "--version")) return false;
  out.put_line("zelvo " ZELVO_VERSION);
  return true;
}

int run_program(int argc, const char* const* argv, console::Console& console, dos::Services& dos,
                dos::CommandRunner& commands, dos::TextStream& errors, SetUp* set_up) {
  // Two elements, so argc, known to be 2 when this is used, still fits.
  const char* const help[] = {argc > 0 ? argv[0] : "zelvo", "/?"};
  if (whole_line_is(argc, argv, "--help")) argv = help;
  if (console.stdout_redirected()) {
    // The notice is for the screen only, never for the copy.
    console.mirror_output = 0;
    console.cprintln("\3BOutput is being redirected.");
    console.cnewline();
    console.mirror_output = 1;
  }
  Program program{RunOptions{}, console};
  clear_options(program.options);
  // Tests whether a status is present, not its value: help ends the run with status 0 and must
  // return here too.
  if (RunEnd end = parse_command_line(program, argc, argv)) {
    if (*end == STATUS_INVALID) explain_invalid_line(argc, argv, dos, errors);
    return *end;
  }
  if (set_up != nullptr) {
    if (std::string problem = set_up->problem(program.options); !problem.empty()) {
      errors.put_line("zelvo: " + problem + "; nothing was walked");
      return STATUS_UNUSABLE;
    }
  }
  warn_about_list(program.options, dos, errors);
  Failures failures(errors);
  Job job{program, dos, commands, failures};
  int status = walk::process_dir_list(job);
  // Comes after the walk, because the failures are gathered while it runs.
  failures.say_summary();
  return status;
}

}  // namespace run
