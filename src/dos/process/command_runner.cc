// HostCommandRunner: one command text through the command interpreter.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "dos/command_runner.h"
#include "dos/descriptor_passing.h"
#include "dos/host.h"
#include "dos/program_start.h"

extern char** environ;

namespace dos {

namespace {

constexpr const char* kInterpreterName = "command";
// What a killed interpreter's status is counted from.
constexpr int kKilled = 0x100;

}  // namespace

int command_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return kKilled + (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
}

namespace {

CommandResult not_run(CommandResult::Outcome outcome, std::string reason = std::string()) {
  CommandResult result;
  result.outcome = outcome;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

bool is_executable(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host_path.c_str(), X_OK) == 0;
}

namespace {

std::string find_bundled_tools_dir() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/') == 0 ? 1 : dir.rfind('/'));
  // In the build tree the tools stand beside the program; installed, they
  // are in libexec/zelvo beside bin.
  if (is_executable(dir + "/" + kInterpreterName)) return dir;
  std::string installed = dir + "/../libexec/zelvo";
  if (is_executable(installed + "/" + kInterpreterName)) return installed;
  return std::string();
}

}  // namespace

std::string bundled_tools_dir() {
  // Looked up once: where this program lies does not change while it runs.
  static const std::string dir = find_bundled_tools_dir();
  return dir;
}

HostCommandRunner::HostCommandRunner(HostServices& services) : services_(services) {
  // A parent may leave SIGCHLD ignored; the kernel then reaps the
  // interpreter itself and waitpid can never give its status.
  signal(SIGCHLD, SIG_DFL);
  ignored_signals_ = dos::ignored_signals();
}

std::string interpreter_for_commands(HostServices& services, std::string& why) {
  why.clear();
  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr) {
    std::string dir = bundled_tools_dir();
    if (!dir.empty()) return dir + "/" + kInterpreterName;
    why = "no command interpreter: COMSPEC is not set and none is beside zelvo or in ../libexec/zelvo";
    return std::string();
  }
  if (*comspec == '\0') {
    why = "no command interpreter: COMSPEC is set but empty";
    return std::string();
  }
  std::string interpreter;
  if (*comspec == '/') {
    interpreter = comspec;
  } else if (std::optional<std::string> host = services.host_path(comspec)) {
    interpreter = *host;
  }
  if (interpreter.empty() || !is_executable(interpreter)) {
    why = std::string("no command interpreter: COMSPEC names ") + comspec + ", which cannot be found or run";
    return std::string();
  }
  return interpreter;
}

std::string HostCommandRunner::find_interpreter(CommandResult& result) {
  std::string why;
  std::string interpreter = interpreter_for_commands(services_, why);
  if (interpreter.empty()) result = not_run(CommandResult::kNoInterpreter, why);
  return interpreter;
}

// This process's environment for the interpreter and what it runs, with the
// identity of the file the command is meant for in place of any inherited
// one.
std::vector<std::string> HostCommandRunner::command_environment(
    const std::optional<HostServices::PresentedFile>& archive, bool handed_only) const {
  std::vector<std::string> environment;
  if (!handed_only)
    for (char** e = environ; *e != nullptr; ++e)
      if (!sets_one_of(*e, kHandedVariables)) environment.emplace_back(*e);
  if (archive) {
    environment.push_back(std::string(kArchiveIdentityVariable) + "=" + format_identity(archive->identity));
    environment.push_back(std::string(kArchiveBeneathVariable) + "=" + std::to_string(archive->parts_beneath));
    environment.push_back(std::string(kArchiveNameVariable) + "=" + archive->host_name);
  }
  return environment;
}

std::string HostCommandRunner::users_interpreter() const {
  const char* comspec = std::getenv("COMSPEC");
  return comspec == nullptr ? "" : *comspec == '\0' ? "(an empty COMSPEC)" : comspec;
}

std::optional<CommandResult> HostCommandRunner::too_long(const char* text) {
  if (std::strlen(text) <= kMaxCommandText) return std::nullopt;
  return not_run(CommandResult::kTooLong);
}

CommandResult HostCommandRunner::run_command(const char* text) {
  if (std::optional<CommandResult> refused = too_long(text)) return *refused;
  CommandResult result;
  std::string interpreter = find_interpreter(result);
  if (interpreter.empty()) return result;
  // The interpreter starts with no signal held back, even when this process
  // holds back the ending ones while a file is in a changed state, and with
  // the signals this process inherited as ignored at their default.
  auto spawn = [&](const std::vector<std::string>& environment, const std::vector<int>& passed) -> pid_t {
    return start_program(interpreter, {interpreter, "/c", text}, environment, -1, -1, ignored_signals_, passed);
  };
  if (std::optional<CommandResult> ran = start_and_wait(interpreter, spawn)) return *ran;
  return not_run(CommandResult::kCannotStart,
                 "cannot start the command interpreter " + interpreter + ": " + std::strerror(errno));
}

std::optional<CommandResult> HostCommandRunner::start_and_wait(const std::string& program, const Start& start) {
  return hand_and_wait([&](const std::vector<std::string>& environment, const std::vector<int>& passed,
                           StopsPassedOn& stops) -> std::optional<CommandResult> {
    const pid_t pid = start(environment, passed);
    if (pid < 0) return std::nullopt;
    return wait_for(pid, program, stops);
  });
}

HostCommandRunner::Handover::~Handover() {
  handed();
  if (report >= 0 && !kept_report) close(report);
}

void HostCommandRunner::Handover::handed() {
  if (their_report >= 0 && !kept_report) close(their_report);
  their_report = -1;
}

std::unique_ptr<HostCommandRunner::Handover> HostCommandRunner::hand_over(bool handed_only,
                                                                         const int* kept_report) const {
  auto handover = std::make_unique<Handover>();
  const std::optional<HostServices::PresentedFile> archive = services_.presented_file();
  std::vector<std::string>& environment = handover->environment;
  std::vector<int>& passed = handover->passed;
  environment = command_environment(archive, handed_only);
  if (!archive) return handover;
  handover->meant_for = archive->identity;
  // The report comes on a socket that only the program holds besides
  // this process; it is read once the program has ended, without waiting
  // for anything that the program may have left running.
  int report[2] = {-1, -1};
  if (kept_report != nullptr) {
    report[0] = kept_report[0];
    report[1] = kept_report[1];
    handover->kept_report = true;
  }
  if (report[0] >= 0 || socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, report) == 0) {
    handover->report = report[0];
    handover->their_report = report[1];
    passed.push_back(report[1]);
    environment.push_back(std::string(kArchiveReportVariable) + "=" + std::to_string(report[1]));
    environment.push_back(std::string(kDirectorySyncVariable) + "=1");
    if (archive->tried_again) environment.push_back(std::string(kArchiveRetryVariable) + "=1");
    if (archive->dry_run) environment.push_back(std::string(kDryRunVariable) + "=1");
  }
  // The archive's lock, which zelvo holds, goes with the command, which
  // takes it through this descriptor rather than wait for zelvo.
  if (archive->locked_fd >= 0) {
    passed.push_back(archive->locked_fd);
    environment.push_back(std::string(kArchiveLockVariable) + "=" + std::to_string(archive->locked_fd));
  }
  // And its directory, held open while the program runs.
  if (archive->dir) {
    handover->dir.emplace(archive->dir->use());
    if (handover->dir->fd() >= 0) {
      passed.push_back(handover->dir->fd());
      environment.push_back(std::string(kArchiveDirVariable) + "=" + std::to_string(handover->dir->fd()));
    }
  }
  return handover;
}

void HostCommandRunner::take_report(Handover& handover) {
  handover.handed();
  if (handover.report < 0) return;
  char said[128];
  std::vector<int> made;
  const long n = receive_with_descriptors(handover.report, said, sizeof said, 1, MSG_DONTWAIT, made);
  const int made_fd = made.empty() ? -1 : made.front();
  if (n > 0 || made_fd >= 0)
    services_.archiver_said(std::string_view(said, n > 0 ? static_cast<std::size_t>(n) : 0), made_fd,
                            handover.meant_for);
  if (handover.kept_report) {
    for (;;) {
      made.clear();
      if (receive_with_descriptors(handover.report, said, sizeof said, 1, MSG_DONTWAIT, made) < 0) break;
      for (int fd : made) close(fd);
    }
  } else {
    close(handover.report);
  }
  handover.report = -1;
}

std::optional<CommandResult> HostCommandRunner::hand_and_wait(const Exchange& exchange, bool handed_only,
                                                              const int* kept_report) {
  const std::unique_ptr<Handover> handover = hand_over(handed_only, kept_report);
  // A stop signal that comes while the program runs goes on to it.
  StopsPassedOn stops(ignored_signals_);
  const std::optional<CommandResult> ran = exchange(handover->environment, handover->passed, stops);
  const int failure = errno;
  handover->handed();
  if (!ran) {
    errno = failure;
    return std::nullopt;
  }
  take_report(*handover);
  return ran;
}

CommandResult HostCommandRunner::wait_for(pid_t pid, const std::string& program, StopsPassedOn& stops) {
  CommandResult result;
  int status;
  if (!stops.wait(pid, status))
    return not_run(CommandResult::kCannotStart, "cannot wait for " + program + ": " + std::strerror(errno));
  result.status = command_status(status);
  return result;
}

}  // namespace dos
