// Running a command text with one program start. When COMSPEC is not set,
// the bundled interpreter's own work (prepare_command) is done in this
// process and the program it names is started directly; messages, lookup
// order and exit statuses are the interpreter's. A COMSPEC that is set,
// even to the bundled interpreter's own path, runs the text through it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dos/command_runner.h"
#include "command/resident_archiver.h"
#include "dos/host.h"

namespace command {

class DirectCommandRunner : public dos::HostCommandRunner {
 public:
  // walk is the layer whose last presented file a command is meant for.
  explicit DirectCommandRunner(dos::HostServices& walk);
  dos::CommandResult run_command(const char* text) override;

 private:
  // Names in command texts are read as typed, as the interpreter reads
  // them in a process of its own, untouched by what the walk holds open.
  std::unique_ptr<dos::HostServices> typed_;
  // The bundled archiver that stays for the run for program (a host file),
  // or null when program is none of them.
  ResidentArchiver* resident_for(const std::string& program);
  std::vector<std::unique_ptr<ResidentArchiver>> residents_;
};

}  // namespace command
