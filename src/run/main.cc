// The one normal program end: whatever way the run stops, the screen and
// standard output are flushed here before the process exits.
#include <cstdint>
#include <unistd.h>
#include <vector>

#include "command/direct_runner.h"
#include "console/console.h"
#include "console/terminal_screen.h"
#include "dos/host.h"
#include "dos/termination.h"
#include "dos/text_stream.h"
#include "run/host_set_up.h"
#include "run/options.h"
#include "run/program.h"

namespace {

// Puts the screen's colours aside before each command, so that what the
// programs it starts write to the same terminal comes in its own colours.
class PlainScreenCommands : public dos::CommandRunner {
 public:
  PlainScreenCommands(dos::CommandRunner& commands, console::Screen& screen) : commands_(commands), screen_(screen) {}
  dos::CommandResult run_command(const char* text) override {
    screen_.plain();
    return commands_.run_command(text);
  }
  // What is kept is written later through the screen's own stream, which
  // steps aside itself.
  dos::CommandResult run_command_keeping_errors(const char* text, std::string& errors) override {
    return commands_.run_command_keeping_errors(text, errors);
  }
  std::string users_interpreter() const override { return commands_.users_interpreter(); }
  void set_side_by_side(unsigned commands) override { commands_.set_side_by_side(commands); }
  Started start_command(const char* text) override { return commands_.start_command(text); }
  std::uint64_t first_to_end(const std::vector<std::uint64_t>& tickets) override {
    return commands_.first_to_end(tickets);
  }
  dos::CommandResult finish_command(std::uint64_t ticket, std::string& errors) override {
    return commands_.finish_command(ticket, errors);
  }

 private:
  dos::CommandRunner& commands_;
  console::Screen& screen_;
};

}  // namespace

int main(int argc, char** argv) {
  dos::TextStream out(STDOUT_FILENO);
  dos::TextStream errors(STDERR_FILENO);
  if (run::show_version(argc, argv, out)) return 0;
  bool redirected = !dos::stdout_is_character_device();
  int status;
  {
    auto screen = console::open_process_screen();
    // A run that a signal ends leaves the terminal in its own colours too.
    dos::before_stopping(console::restore_process_screen_colours);
    const bool errors_on_terminal = isatty(STDERR_FILENO) == 1;
    if (errors_on_terminal) errors.before_writing([&screen] { screen->plain(); });
    console::Console console(*screen, redirected ? &out : nullptr);
    std::string drives_problem;
    auto services = dos::HostServices::from_environment(&drives_problem);
    run::HostSetUp set_up(*services, drives_problem);
    command::DirectCommandRunner direct(*services);
    PlainScreenCommands plain_first(direct, *screen);
    dos::CommandRunner& commands = errors_on_terminal ? static_cast<dos::CommandRunner&>(plain_first) : direct;
    status = run::run_program(argc, argv, console, *services, commands, errors, &set_up);
    // The last directory whose sync the archivers left to this run.
    for (const std::string& failure : services->sync_directories()) {
      errors.put_line("zelvo: cannot sync the directory " + failure +
                      "; the archives replaced there may not keep their new names through a crash");
      if (status == 0) status = run::STATUS_ARCHIVER_FAILED;
    }
    errors.before_writing(nullptr);
  }
  out.flush();
  return status;
}
