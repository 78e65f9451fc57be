// Running a command text with one program start. When COMSPEC is not set,
// the bundled interpreter's own work (prepare_command) is done in this
// process and the program it names is started directly; messages, lookup
// order and exit statuses are the interpreter's. A COMSPEC that is set,
// even to the bundled interpreter's own path, runs the text through it.
// A bundled archiver is not started for each command at all: one of each
// kind stays for the run (one for each command run side by side) and is
// handed one archive after another.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command/resident_archiver.h"
#include "dos/command_runner.h"
#include "dos/host.h"

namespace command {

class DirectCommandRunner : public dos::HostCommandRunner {
 public:
  // walk is the layer whose last presented file a command is meant for.
  explicit DirectCommandRunner(dos::HostServices& walk);
  dos::CommandResult run_command(const char* text) override;
  dos::CommandResult run_command_keeping_errors(const char* text, std::string& errors) override;
  void set_side_by_side(unsigned commands) override { side_by_side_ = commands < 1 ? 1 : commands; }
  Started start_command(const char* text) override;
  dos::CommandResult finish_command(std::uint64_t ticket, std::string& errors) override;
  std::uint64_t first_to_end(const std::vector<std::uint64_t>& tickets) override;

 private:
  // Runs text; what it writes on standard error is kept in errors when
  // errors is not null. With a ticket, a command handed to a resident
  // archiver is not waited for: ticket receives its number instead.
  dos::CommandResult run(const char* text, std::string* errors, std::optional<std::uint64_t>* ticket);
  // A bundled archiver for program (a host file) that stays for the run
  // and has no archive in hand, started on first need; null when program
  // is none of them.
  ResidentArchiver* resident_for(const std::string& program);

  // Names in command texts are read as typed, as the interpreter reads
  // them in a process of its own, untouched by what the walk holds open.
  std::unique_ptr<dos::HostServices> typed_;
  std::vector<std::unique_ptr<ResidentArchiver>> residents_;
  unsigned side_by_side_ = 1;
  // The commands started and not yet finished.
  struct Running {
    ResidentArchiver* archiver;
    std::unique_ptr<Handover> handover;
    std::string name;  // the program's name as typed
  };
  std::map<std::uint64_t, Running> running_;
  std::uint64_t next_ticket_ = 1;
};

}  // namespace command
