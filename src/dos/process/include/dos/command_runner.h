// Running commands through the command interpreter, for the host layer:
// which interpreter, its environment (the file in hand's identity, its lock
// and the report socket), and the wait, with stop signals passed on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "dos/host.h"
#include "dos/services.h"
#include "dos/termination.h"

namespace dos {

// The interpreter that commands run through: COMSPEC's (a host path, or a
// DOS path through services), or the bundled one when COMSPEC is not set.
// Empty, with why, when there is none that can be run.
std::string interpreter_for_commands(HostServices& services, std::string& why);

// A command's status (CommandResult::status) from the wait status of the
// program that ran it: its exit status, or 256 plus the signal that ended it.
int command_status(int wait_status);

// True for a regular file at host path that this process may execute.
bool is_executable(const std::string& host_path);

class HostCommandRunner : public CommandRunner {
 public:
  // The interpreter is COMSPEC's (a host path when it starts with "/", else
  // a DOS path); when COMSPEC is not set, the bundled one beside this
  // program (or in ../libexec/zelvo/). COMSPEC set but empty runs nothing.
  explicit HostCommandRunner(HostServices& services);
  CommandResult run_command(const char* text) override;
  std::string users_interpreter() const override;

 protected:
  // The result for a text too long for DOS's command tail; nothing when it
  // fits.
  static std::optional<CommandResult> too_long(const char* text);
  // The interpreter's host path; empty, with why in result, when there is
  // none to run.
  std::string find_interpreter(CommandResult& result);
  // This process's environment for the command, with the identity of
  // archive, the file that it is meant for (as presented_file gives it);
  // with handed_only, those variables alone (for an archiver that stays for
  // the run, which has the rest from its start).
  std::vector<std::string> command_environment(const std::optional<HostServices::PresentedFile>& archive,
                                               bool handed_only = false) const;
  // Starts a program through start, which is given its environment: this
  // process's, with the identity of the file the command is meant for and,
  // when there is a file in hand, a descriptor on which an archiver that
  // replaces it says with what, and the file's lock that this process
  // holds: descriptors that start keeps open across exec (passed), in the
  // started program only. Then waits for it and hands the archiver's report
  // to the file in hand. Nothing, with errno set, when start returns -1.
  using Start = std::function<pid_t(const std::vector<std::string>& environment, const std::vector<int>& passed)>;
  std::optional<CommandResult> start_and_wait(const std::string& program, const Start& start);
  // The same for a command that exchange carries out, given the
  // environment, the descriptors to hand on and the stop signals to pass on
  // while it waits: its result, or nothing with errno set when it could not
  // be run.
  using Exchange = std::function<std::optional<CommandResult>(
      const std::vector<std::string>& environment, const std::vector<int>& passed, StopsPassedOn& stops)>;
  std::optional<CommandResult> hand_and_wait(const Exchange& exchange, bool handed_only = false,
                                             const int* kept_report = nullptr);
  // What goes with one command for the file that it is meant for (the file
  // in hand now): its environment, the descriptors to keep open in it, and
  // the socket of its report; held until the report is taken.
  struct Handover {
    Handover() = default;
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover();
    // The command has what was handed to it: this process's end of its
    // report socket goes (so that it alone holds one).
    void handed();
    std::vector<std::string> environment;
    std::vector<int> passed;
    int report = -1;        // where its report comes
    int their_report = -1;  // the end it is given
    bool kept_report = false;  // both ends are a program's that stays, not closed here
    std::optional<HeldDirectory::Use> dir;
    std::optional<FileIdentity> meant_for;  // the file that the command is for
  };
  // kept_report, when given, is the report socket pair of a program that
  // stays for the run, used again for each command.
  std::unique_ptr<Handover> hand_over(bool handed_only = false, const int* kept_report = nullptr) const;
  // Reads the report of a command that has ended, and hands it to the file
  // in hand that it is about; from a kept socket, anything after it is
  // dropped, so that none is left for the next command.
  void take_report(Handover& handover);
  // Waits for the program started as pid, passing stop signals on to it,
  // and gives its result.
  static CommandResult wait_for(pid_t pid, const std::string& program, StopsPassedOn& stops);
  // The signals that this process ignored when the runner was made, which
  // a started program gets back at their default.
  const std::vector<int>& ignored_signals() const { return ignored_signals_; }

 private:
  std::vector<int> ignored_signals_;
  HostServices& services_;
};

}  // namespace dos
