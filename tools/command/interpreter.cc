// The command interpreter: "command /c TEXT" runs the one program that TEXT
// names, with its redirections, and exits with that program's status (the
// program replaces this process).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "command/command_text.h"
#include "command/redirection.h"
#include "common/fail.h"
#include "common/typed_name.h"
#include "dos/host.h"
#include "dos/names.h"

namespace {

// What the interpreter exits with when nothing ran: the text was not
// understood, a redirection could not be opened, or the program is missing.
constexpr int kNotUnderstood = 1;
constexpr int kCannotRedirect = 1;
constexpr int kNoProgram = 127;

int fail(int status, const std::string& message) { return tools::fail("command", status, message); }

bool is_dos_path(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// The host file of a program name: a name with a drive or directory is a DOS
// path; a bare name is looked up in the bundled tools' folder, then in the
// host PATH (absolute entries only), never in the current directory. DOS
// names have no case, so the lower-case spelling is tried too.
std::string find_program(dos::HostServices& services, const std::string& name) {
  if (is_dos_path(name)) {
    std::optional<std::string> host = services.host_path(name.c_str());
    return host && dos::is_executable(*host) ? *host : std::string();
  }
  std::vector<std::string> folders;
  std::string bundled = dos::bundled_tools_dir();
  if (!bundled.empty()) folders.push_back(bundled);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      std::size_t end = rest.find(':');
      std::string_view entry = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!entry.empty() && entry[0] == '/') folders.emplace_back(entry);
    }
  }
  const std::string lower = dos::lower_ascii(name);
  for (const std::string& folder : folders)
    for (const std::string& spelling : {name, lower}) {
      std::string candidate = folder + "/" + spelling;
      if (dos::is_executable(candidate)) return candidate;
    }
  return std::string();
}

// The program starts with every signal at its default and none held back,
// whatever this process inherited: an ignored signal stays ignored across
// exec, and so does the mask. The kernel's own call is used, as the C
// library's sigaction refuses the two signals that the library keeps for
// itself, and its posix_spawn leaves those ignored in every child.
void reset_signals() {
  // Room for the kernel's struct sigaction on any architecture. The handler
  // comes first; all zeros is SIG_DFL with no flags and an empty mask.
  struct KernelAction {
    unsigned long words[8];
  } current{}, plain{};
  constexpr std::size_t kKernelSigsetBytes = (NSIG - 1) / 8;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    if (syscall(SYS_rt_sigaction, signal_number, nullptr, &current, kKernelSigsetBytes) == 0 &&
        current.words[0] == reinterpret_cast<unsigned long>(SIG_IGN))
      syscall(SYS_rt_sigaction, signal_number, &plain, nullptr, kKernelSigsetBytes);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "/c") != 0 && std::strcmp(argv[1], "/C") != 0))
    return fail(kNotUnderstood, "usage: command /c TEXT");
  // The rest of the arguments are the command text, as one line.
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];

  command::CommandText parsed;
  std::string problem = command::parse_command_text(text, parsed);
  if (!problem.empty()) return fail(kNotUnderstood, problem + ": " + text);

  auto services = dos::HostServices::from_environment();
  std::string program = find_program(*services, parsed.words[0]);
  if (program.empty()) {
    const std::string& name = parsed.words[0];
    if (is_dos_path(name) && services->current_directory_unreadable(name.c_str()))
      return fail(kNoProgram, "cannot run " + name + ": " + tools::kCurrentDirectoryUnreadable);
    return fail(kNoProgram, "bad command or file name: " + name);
  }
  // Every redirection is opened before the program starts; if one fails,
  // nothing runs.
  if (parsed.input) {
    std::string why = command::open_redirection(*services, *parsed.input, STDIN_FILENO);
    if (!why.empty()) return fail(kCannotRedirect, why);
  }
  if (parsed.output) {
    std::string why = command::open_redirection(*services, *parsed.output, STDOUT_FILENO);
    if (!why.empty()) return fail(kCannotRedirect, why);
  }
  std::vector<char*> args;
  for (std::string& word : parsed.words) args.push_back(word.data());
  args.push_back(nullptr);
  reset_signals();
  execv(program.c_str(), args.data());
  return fail(kNoProgram, "cannot run " + parsed.words[0] + ": " + std::strerror(errno));
}
