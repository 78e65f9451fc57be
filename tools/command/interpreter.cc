// The command interpreter: "command /c TEXT" runs the one program that TEXT
// names, with its redirections, and exits with that program's status (the
// program replaces this process).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// Makes fd the stream target; empty, or why not.
std::string make_stream(int fd, int target) {
  if (fd < 0) return std::string();
  // A stream that was closed may have got the very number: it then only
  // has to stay open across exec.
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0 ? std::string() : std::strerror(errno);
  return dup2(fd, target) < 0 ? std::strerror(errno) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "/c") != 0 && std::strcmp(argv[1], "/C") != 0))
    return fail(command::kNotUnderstood, "usage: command /c TEXT");
  // The rest of the arguments are the command text, as one line.
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];

  auto services = dos::HostServices::from_environment();
  command::Prepared prepared = command::prepare_command(*services, text);
  if (!prepared.problem.empty()) return fail(prepared.status, prepared.problem);
  for (auto [fd, target] : {std::pair{prepared.input, STDIN_FILENO}, std::pair{prepared.output, STDOUT_FILENO}})
    if (std::string why = make_stream(fd, target); !why.empty())
      return fail(command::kCannotRedirect, "cannot redirect: " + why);
  std::vector<char*> args;
  for (std::string& word : prepared.words) args.push_back(word.data());
  args.push_back(nullptr);
  dos::reset_signal_dispositions();
  execv(prepared.program.c_str(), args.data());
  return fail(command::kNoProgram, "cannot run " + prepared.words[0] + ": " + std::strerror(errno));
}
