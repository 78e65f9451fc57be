#include "command/prepare.h"

#include <cstdlib>
#include <map>
#include <unistd.h>

#include "command/command_text.h"
#include "command/redirection.h"
#include "common/archive_name.h"
#include "common/typed_name.h"
#include "dos/command_runner.h"
#include "dos/host.h"
#include "dos/names.h"

namespace command {

namespace {

bool is_dos_path(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// The host file of a program name: a name with a drive or directory is a DOS
// path; a bare name is looked up in the bundled tools' folder, then in the
// host PATH (absolute entries only), never in the current directory. DOS
// names have no case, so the lower-case spelling is tried too.
std::string find_program(dos::HostServices& services, const std::string& name) {
  if (is_dos_path(name)) {
    std::optional<std::string> host = services.host_path(name.c_str());
    return host && dos::is_executable(*host) ? *host : std::string();
  }
  // A name found among the bundled tools is not looked for again: they do
  // not move while this program runs (zelvo starts one for every archive).
  static std::map<std::string, std::string> bundled_found;
  if (auto it = bundled_found.find(name); it != bundled_found.end()) return it->second;
  std::vector<std::string> folders;
  std::string bundled = dos::bundled_tools_dir();
  if (!bundled.empty()) folders.push_back(bundled);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      std::size_t end = rest.find(':');
      std::string_view entry = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!entry.empty() && entry[0] == '/') folders.emplace_back(entry);
    }
  }
  const std::string lower = dos::lower_ascii(name);
  for (const std::string& folder : folders)
    for (const std::string& spelling : {name, lower}) {
      std::string candidate = folder + "/" + spelling;
      if (!dos::is_executable(candidate)) continue;
      if (&folder == &folders.front() && !bundled.empty()) bundled_found.emplace(name, candidate);
      return candidate;
    }
  return std::string();
}

Prepared nothing_runs(Prepared prepared, int status, std::string problem) {
  prepared.status = status;
  prepared.problem = std::move(problem);
  return prepared;
}

}  // namespace

Prepared::Prepared(Prepared&& other) noexcept
    : problem(std::move(other.problem)),
      status(other.status),
      program(std::move(other.program)),
      words(std::move(other.words)),
      input(other.input),
      output(other.output) {
  other.input = other.output = -1;
}

Prepared::~Prepared() {
  if (input >= 0 && !is_null_device(input)) close(input);
  if (output >= 0 && !is_null_device(output)) close(output);
}

Prepared prepare_command(dos::HostServices& services, std::string_view text) {
  Prepared prepared;
  CommandText parsed;
  std::string problem = parse_command_text(text, parsed);
  if (!problem.empty()) return nothing_runs(std::move(prepared), kNotUnderstood, problem + ": " + std::string(text));
  const std::string& name = parsed.words[0];
  prepared.program = find_program(services, name);
  // A dry run runs only the bundled archivers, which write nothing then,
  // and writes no redirected output.
  if (tools::dry_run() && !prepared.program.empty()) {
    const std::string bundled = dos::bundled_tools_dir();
    if (bundled.empty() || prepared.program.rfind(bundled + "/", 0) != 0)
      return nothing_runs(std::move(prepared), kNoProgram, "not run in a dry run: " + name + " is not a bundled archiver");
    if (parsed.output && parsed.output->device != tools::Device::kNul)
      return nothing_runs(std::move(prepared), kCannotRedirect, "not run in a dry run: its output would be written to " +
                                                                    parsed.output->name);
  }
  if (prepared.program.empty()) {
    if (is_dos_path(name) && services.current_directory_unreadable(name.c_str()))
      return nothing_runs(std::move(prepared), kNoProgram, "cannot run " + name + ": " + tools::kCurrentDirectoryUnreadable);
    return nothing_runs(std::move(prepared), kNoProgram, "bad command or file name: " + name);
  }
  // Every redirection is opened before the program starts; if one fails,
  // nothing runs.
  if (parsed.input) {
    std::string why = open_redirection(services, *parsed.input, true, prepared.input);
    if (!why.empty()) return nothing_runs(std::move(prepared), kCannotRedirect, why);
  }
  if (parsed.output) {
    std::string why = open_redirection(services, *parsed.output, false, prepared.output);
    if (!why.empty()) return nothing_runs(std::move(prepared), kCannotRedirect, why);
  }
  prepared.words = std::move(parsed.words);
  return prepared;
}

}  // namespace command
