/*
 * Decides from the parsed options whether a run has work to do, and prints the help screen.
 * check_options either returns an empty result, which lets the run go on with its list intact, or
 * prints what is wrong or the help, empties the list and returns the exit status. The order of its
 * tests settles which status wins when several apply.
 */
#include "run/options.h"

#include <cstring>

namespace run {

void clear_options(RunOptions& options) {
  options.flags = 0;
  std::memset(options.comment_file, 0, sizeof options.comment_file);
}

namespace {

// The queue's contents go, but the PathQueue object stays with the options.
void empty_dir_list(RunOptions& options) {
  if (options.dir_list) queue_clear(*options.dir_list);
}

}  // namespace

RunEnd check_options(Program& program) {
  RunOptions& options = program.options;
  // Tested first, so help asked for without a list ends with STATUS_DONE, not STATUS_NO_LIST.
  if (options.flags & OPT_HELP) {
    show_help(program.console);
    empty_dir_list(options);
    return STATUS_DONE;
  }
  if (!options.dir_list || queue_is_empty(*options.dir_list)) {
    program.console.cprintln("\3RNo directory list specified.");
    show_help(program.console);
    empty_dir_list(options);
    return STATUS_NO_LIST;
  }
  // OPT_DELETE is enough by itself; a comment file is looked for only without it.
  if (options.flags & OPT_DELETE) return std::nullopt;
  if (options.comment_file[0] != '\0') return std::nullopt;
  program.console.cprintln("\3RNothing to do!  Need to use /D or /F:[filename.ext].");
  empty_dir_list(options);
  return STATUS_NOTHING_TO_DO;
}

void show_help(console::Console& console) {
  console.cnewline();
  // In these strings \3 must be followed by a letter: an octal digit there would join the escape
  // and change the byte.
  console.cprintln("\3CZel\3ca\3Cv\3cinc\3Co \3bv\3B1\3b.\3B0");
  console.cnewline();
  console.cprintln("\3bP\3Burpose\3d:  \3cTo change or remove comments of all ZIP files in directories,");
  console.cprintln("          \3cand optionally the files in their subdirectories.");
  console.cnewline();
  console.cprintln("\3bU\3Bsage\3d:    \3cZELVO \3b[\3B/D /F:filename.ext /M /P /R /S\3b] \3B(directory list)");
  console.cnewline();
  console.cprintln("          \3B(directory list) \3d= \3cList of directories containing files to comment,");
  console.cprintln("                             \3cseparated by spaces.  Wildcards are allowed.");
  console.cprintln("                             \3cAll directories in parentheses will be processed.");
  console.cnewline();
  console.cprintln("          \3B/D \3d= \3cDelete comment         \3B/P \3d= \3cPreserve original time/date");
  console.cprintln("          \3B/F \3d= \3ccomment File name      \3B/S \3d= \3cprocess Subdirectories");
  console.cprintln("          \3B/M \3d= \3cMonitor progress");
  console.cprintln("          \3B/R \3d= \3ccomment Readonly/hidden/system files");
  console.cnewline();
}

}  // namespace run
