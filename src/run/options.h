// The option record of the run, its checks, the help screen and the exit
// statuses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "console/console.h"
#include "run/path_queue.h"

namespace run {

enum OptionFlags : std::uint8_t {
  OPT_SUBDIRS = 0x01,        // /S
  OPT_PRESERVE_TIME = 0x02,  // /P
  OPT_DELETE = 0x04,         // /D
  OPT_MONITOR = 0x08,        // /M
  OPT_HELP = 0x10,           // /?
  OPT_ATTRIB_FILES = 0x20,   // /R
};

// Exit statuses, part of the program's interface.
enum ExitStatus : int {
  STATUS_DONE = 0,            // a completed run, or the help screen
  STATUS_INVALID = 1,         // invalid command line
  STATUS_NO_LIST = 2,         // no directory list
  STATUS_NOTHING_TO_DO = 3,   // neither /D nor /F
  STATUS_ARCHIVER_FAILED = 4, // a completed run in which an archiver command failed or did not run
  STATUS_UNUSABLE = 5,        // the set-up is unusable: nothing was walked or changed
};

constexpr std::size_t kOptionTextSize = 255;  // at most 254 characters and a zero

struct RunOptions {
  std::uint8_t flags = 0;
  char comment_file[kOptionTextSize] = {};
  char command_line[kOptionTextSize] = {};
  std::unique_ptr<PathQueue> dir_list;
};

// What one run works with: its option record and its console.
// What the long options, which stand before the DOS command line, ask for.
struct LongOptions {
  bool dry_run = false;  // --dry-run: say what would be done, change nothing
  bool summary = false;  // --summary: the closing line of counts, as /M gives it
  unsigned jobs = 1;     // --jobs N: up to N archives changing at once
  std::string problem{};  // a long option given wrongly: the run ends with status 1
};

// The most archives that --jobs keeps changing at once.
inline constexpr unsigned kMostJobs = 64;

struct Program {
  RunOptions options;
  console::Console& console;
  LongOptions long_options{};
  // Why ARJ would refuse the comment file, as the set-up found it from its
  // size (too long for ARJ alone); empty when it would not.
  std::string arj_refuses_comment{};
};

// Set when a stage ends the run: the exit status to end it with. Empty when
// the run goes on. Every end travels back to the one normal program end.
using RunEnd = std::optional<int>;

// Clears flags and comment_file; command_line and dir_list are left alone.
void clear_options(RunOptions& options);

// Decides whether the run goes on (empty result) or ends, with the help
// screen (0), without a directory list (2) or with nothing to do (3).
RunEnd check_options(Program& program);

// Writes the help screen.
void show_help(console::Console& console);

}  // namespace run
