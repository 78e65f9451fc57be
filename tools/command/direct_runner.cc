#include "command/direct_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command/prepare.h"
#include "common/fail.h"
#include "dos/command_runner.h"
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

ResidentArchiver* DirectCommandRunner::resident_for(const std::string& program) {
  for (const auto& resident : residents_)
    if (resident->program() == program) return resident.get();
  const std::string bundled = dos::bundled_tools_dir();
  if (bundled.empty() || (program != bundled + "/pkzip" && program != bundled + "/arj")) return nullptr;
  residents_.push_back(std::make_unique<ResidentArchiver>(program, command_environment(std::nullopt), ignored_signals()));
  return residents_.back().get();
}

dos::CommandResult DirectCommandRunner::run_command(const char* text) {
  if (std::getenv("COMSPEC") != nullptr) return HostCommandRunner::run_command(text);
  if (std::optional<dos::CommandResult> refused = too_long(text)) return *refused;
  // The bundled interpreter must be there, as a DOS machine always has the
  // one it booted with.
  dos::CommandResult result;
  if (find_interpreter(result).empty()) return result;
  Prepared prepared = prepare_command(*typed_, text);
  if (!prepared.problem.empty()) return ran_with(tools::fail("command", prepared.status, prepared.problem));
  std::optional<dos::CommandResult> ran;
  if (ResidentArchiver* resident = resident_for(prepared.program))
    ran = hand_and_wait([&](const std::vector<std::string>& environment, const std::vector<int>& passed,
                            dos::StopsPassedOn& stops) {
      return resident->run(prepared.words, prepared.input, prepared.output, environment, passed, stops);
    });
  else
    ran = start_and_wait(prepared.program, [&](const std::vector<std::string>& environment, const std::vector<int>& passed) {
        return dos::start_program(prepared.program, prepared.words, environment, prepared.input, prepared.output,
                                  ignored_signals(), passed);
      });
  if (!ran)
    return ran_with(tools::fail("command", kNoProgram, "cannot run " + prepared.words[0] + ": " + std::strerror(errno)));
  return *ran;
}

}  // namespace command
