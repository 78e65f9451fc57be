/*
 * Runs a command text through the inherited runner when COMSPEC is set, and otherwise prepares it
 * here and starts the program itself. On that second path each check returns its own result early,
 * so a program starts only after all have passed.
 */
#include "command/direct_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command/prepare.h"
#include "common/fail.h"
#include "dos/program_start.h"

namespace command {

namespace {

dos::CommandResult ran_with(int status) {
  dos::CommandResult result;
  result.status = status;
  return result;
}

}  // namespace

DirectCommandRunner::DirectCommandRunner(dos::HostServices& walk)
    : dos::HostCommandRunner(walk), typed_(dos::HostServices::from_environment()) {}

dos::CommandResult DirectCommandRunner::run_command(const char* text) {
  if (std::getenv("COMSPEC") != nullptr) return HostCommandRunner::run_command(text);
  if (std::optional<dos::CommandResult> refused = too_long(text)) return *refused;
  // The bundled interpreter must be there, as a DOS machine always has the
  // one it booted with.
  dos::CommandResult result;
  if (find_interpreter(result).empty()) return result;
  // prepared owns the redirection descriptors and closes them, except the null device, when it is
  // destroyed, so it has to outlive start_and_wait.
  Prepared prepared = prepare_command(*typed_, text);
  if (!prepared.problem.empty()) return ran_with(tools::fail("command", prepared.status, prepared.problem));
  std::optional<dos::CommandResult> ran =
      start_and_wait(prepared.program, [&](const std::vector<std::string>& environment, const std::vector<int>& passed) {
        return dos::start_program(prepared.program, prepared.words, environment, prepared.input, prepared.output,
                                  ignored_signals(), passed);
      });
  // Without a result the status is 127, the same as for a program name that was not found.
  if (!ran)
    return ran_with(tools::fail("command", kNoProgram, "cannot run " + prepared.words[0] + ": " + std::strerror(errno)));
  return *ran;
}

}  // namespace command
