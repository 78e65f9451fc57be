// The one normal program end: whatever way the run stops, the screen and
// standard output are flushed here before the process exits.
#include <unistd.h>

#include "command/direct_runner.h"
#include "console/console.h"
#include "console/terminal_screen.h"
#include "dos/host.h"
#include "dos/text_stream.h"
#include "run/host_set_up.h"
#include "run/program.h"

int main(int argc, char** argv) {
  dos::TextStream out(STDOUT_FILENO);
  dos::TextStream errors(STDERR_FILENO);
  if (run::show_version(argc, argv, out)) return 0;
  bool redirected = !dos::stdout_is_character_device();
  int status;
  {
    auto screen = console::open_process_screen();
    console::Console console(*screen, redirected ? &out : nullptr);
    std::string drives_problem;
    auto services = dos::HostServices::from_environment(&drives_problem);
    run::HostSetUp set_up(*services, drives_problem);
    command::DirectCommandRunner commands(*services);
    status = run::run_program(argc, argv, console, *services, commands, errors, &set_up);
  }
  out.flush();
  return status;
}
