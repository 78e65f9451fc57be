// The command interpreter: "command /c TEXT" runs the one program that TEXT
// names, with its redirections, and exits with that program's status (the
// program replaces this process).
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "command/prepare.h"
#include "common/fail.h"
#include "dos/host.h"
#include "dos/program_start.h"

namespace {

int fail(int status, const std::string& message) { return tools::fail("command", status, message); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "/c") != 0 && std::strcmp(argv[1], "/C") != 0))
    return fail(command::kNotUnderstood, "usage: command /c TEXT");
  // The rest of the arguments are the command text, as one line.
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];

  std::string drives_problem;
  auto services = dos::HostServices::from_environment(&drives_problem);
  if (!drives_problem.empty()) return fail(command::kNotUnderstood, drives_problem);
  command::Prepared prepared = command::prepare_command(*services, text);
  if (!prepared.problem.empty()) return fail(prepared.status, prepared.problem);
  for (auto [fd, target] : {std::pair{prepared.input, STDIN_FILENO}, std::pair{prepared.output, STDOUT_FILENO}})
    if (!dos::make_standard_stream(fd, target))
      return fail(command::kCannotRedirect, std::string("cannot redirect: ") + std::strerror(errno));
  std::vector<char*> args;
  for (std::string& word : prepared.words) args.push_back(word.data());
  args.push_back(nullptr);
  dos::reset_signal_dispositions();
  execv(prepared.program.c_str(), args.data());
  return fail(command::kNoProgram, "cannot run " + prepared.words[0] + ": " + std::strerror(errno));
}
