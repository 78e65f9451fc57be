#include "run/program.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

namespace {

// The long options that stand first, taken off the front of the line.
LongOptions take_long_options(int& argc, const char* const*& argv, std::vector<const char*>& rest) {
  LongOptions taken;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dry-run") == 0) {
      taken.dry_run = true;
    } else if (std::strcmp(argv[i], "--summary") == 0) {
      taken.summary = true;
    } else if (std::strcmp(argv[i], "--jobs") == 0 || std::strncmp(argv[i], "--jobs=", 7) == 0) {
      // --jobs N or --jobs=N.
      const char* count = argv[i][6] == '=' ? argv[i] + 7 : i + 1 < argc ? argv[++i] : "";
      char* end = nullptr;
      const unsigned long n = std::strtoul(count, &end, 10);
      if (*count < '0' || *count > '9' || *end != '\0' || n < 1 || n > kMostJobs) {
        taken.problem = std::string("--jobs needs a number of archives from 1 to ") + std::to_string(kMostJobs) +
                        ", not \"" + count + "\"";
        break;
      }
      taken.jobs = static_cast<unsigned>(n);
    } else {
      break;
    }
  }
  rest.assign(1, argc > 0 ? argv[0] : "zelvo");
  rest.insert(rest.end(), argv + i, argv + argc);
  argc = static_cast<int>(rest.size());
  argv = rest.data();
  return taken;
}

// Words outside the list that mean nothing: one that looks like a long
// option is refused (false), before anything is walked; any other is said
// and passed over, as the DOS program passes it over.
bool check_words(int argc, const char* const* argv, dos::TextStream& errors) {
  const std::vector<std::string> words = ignored_words(argc, argv);
  for (const std::string& word : words)
    if (word.starts_with("--")) {
      errors.put_line("zelvo: " + shown(word) + ": no such option here; long options (--dry-run, --summary, --jobs N) come "
                      "first, before any switch or list");
      return false;
    }
  for (const std::string& word : words)
    errors.put_line("zelvo: " + shown(word) + ": ignored; switches begin with /");
  return true;
}

}  // namespace

int run_program(int argc, const char* const* argv, console::Console& console, dos::Services& dos,
                dos::CommandRunner& commands, dos::TextStream& errors, SetUp* set_up) {
  const char* const help[] = {argc > 0 ? argv[0] : "zelvo", "/?"};
  if (whole_line_is(argc, argv, "--help")) argv = help;
  std::vector<const char*> rest;
  const LongOptions long_options = take_long_options(argc, argv, rest);
  if (!long_options.problem.empty()) {
    errors.put_line("zelvo: " + long_options.problem);
    return STATUS_INVALID;
  }
  if (console.stdout_redirected()) {
    // The notice is for the screen only, never for the copy.
    console.mirror_output = 0;
    console.cprintln("\3BOutput is being redirected.");
    console.cnewline();
    console.mirror_output = 1;
  }
  Program program{RunOptions{}, console, long_options};
  clear_options(program.options);
  if (RunEnd end = parse_command_line(program, argc, argv)) {
    if (*end == STATUS_INVALID) explain_invalid_line(argc, argv, dos, errors);
    return *end;
  }
  if (!check_words(argc, argv, errors)) return STATUS_INVALID;
  if (set_up != nullptr) {
    if (std::string problem = set_up->problem(program.options); !problem.empty()) {
      errors.put_line("zelvo: " + problem + "; nothing was walked");
      return STATUS_UNUSABLE;
    }
    program.arj_refuses_comment = set_up->arj_refuses_comment();
  }
  warn_about_list(program.options, dos, errors);
  Failures failures(errors);
  if (long_options.dry_run) failures.set_dry_run();
  // What is said on standard error keeps its place beside the screen's
  // text while some of that is held.
  console.hold_errors_with_text(&errors);
  failures.say_through(&console);
  commands.set_side_by_side(long_options.jobs);
  Job job{program, dos, commands, failures};
  job.in_flight.most = long_options.jobs;
  int status = walk::process_dir_list(job);
  failures.say_summary(long_options.summary || (program.options.flags & OPT_MONITOR) != 0);
  return status;
}

}  // namespace run
