// HostCommandRunner: one command text through the command interpreter.
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/host.h"

extern char** environ;

namespace dos {

namespace {

// DOS's command tail holds at most this many characters after the program.
constexpr std::size_t kMaxCommandText = 123;
// What run_command returns when nothing ran.
constexpr int kNotRun = 0x100;
constexpr const char* kInterpreterName = "command";

}  // namespace

bool is_executable(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host_path.c_str(), X_OK) == 0;
}

std::string bundled_tools_dir() {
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

HostCommandRunner::HostCommandRunner(HostServices& services) : services_(services) {
  // A parent may leave SIGCHLD ignored; the kernel then reaps the
  // interpreter itself and waitpid can never give its status.
  signal(SIGCHLD, SIG_DFL);
}

int HostCommandRunner::run_command(const char* text) {
  if (std::strlen(text) > kMaxCommandText) return kNotRun;
  std::string interpreter;
  if (const char* comspec = std::getenv("COMSPEC")) {
    if (*comspec == '\0') return kNotRun;
    if (*comspec == '/') {
      interpreter = comspec;
    } else {
      std::optional<std::string> host = services_.host_path(comspec);
      if (!host) return kNotRun;
      interpreter = *host;
    }
  } else {
    std::string dir = bundled_tools_dir();
    if (dir.empty()) return kNotRun;
    interpreter = dir + "/" + kInterpreterName;
  }
  char* argv[] = {interpreter.data(), const_cast<char*>("/c"), const_cast<char*>(text), nullptr};
  // The interpreter starts with no signal held back, even when this process
  // holds back the ending ones while a file is in a changed state, and with
  // every signal at its default, whatever this process inherited.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int spawned = posix_spawn(&pid, interpreter.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return kNotRun;
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return kNotRun;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kNotRun + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace dos
