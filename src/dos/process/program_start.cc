#include "dos/program_start.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dos {

namespace {

// Room for the kernel's struct sigaction on any architecture. The handler
// comes first; all zeros is SIG_DFL with no flags and an empty mask.
struct KernelAction {
  unsigned long words[8];
};
constexpr std::size_t kKernelSigsetBytes = (NSIG - 1) / 8;

bool ignored(int signal_number) {
  KernelAction current{};
  return syscall(SYS_rt_sigaction, signal_number, nullptr, &current, kKernelSigsetBytes) == 0 &&
         current.words[0] == reinterpret_cast<unsigned long>(SIG_IGN);
}

}  // namespace

bool make_standard_stream(int fd, int target) {
  if (fd < 0) return true;
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) >= 0;
}

std::vector<int> ignored_signals() {
  std::vector<int> found;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    if (ignored(signal_number)) found.push_back(signal_number);
  return found;
}

void reset_signal_dispositions() {
  const KernelAction plain{};
  for (int signal_number : ignored_signals())
    syscall(SYS_rt_sigaction, signal_number, &plain, nullptr, kKernelSigsetBytes);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

pid_t start_program(const std::string& program, const std::vector<std::string>& words,
                    const std::vector<std::string>& environment, int input, int output,
                    const std::vector<int>& to_default, const std::vector<int>& passed) {
  std::vector<char*> argv, envp;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // What the child needs is made here, so that the child between vfork and
  // exec makes only system calls.
  const KernelAction plain{};
  sigset_t none;
  sigemptyset(&none);
  const int* reset = to_default.data();
  const std::size_t resets = to_default.size();
  const int* kept = passed.data();
  const std::size_t keeps = passed.size();

  // The child shares this memory until it execs, so it can say why it
  // could not.
  volatile int failure = 0;
  pid_t pid = vfork();
  if (pid == 0) {
    if (!make_standard_stream(input, STDIN_FILENO) || !make_standard_stream(output, STDOUT_FILENO)) {
      failure = errno;
      _exit(127);
    }
    for (std::size_t i = 0; i < keeps; ++i)
      if (fcntl(kept[i], F_SETFD, 0) != 0) {
        failure = errno;
        _exit(127);
      }
    for (std::size_t i = 0; i < resets; ++i) syscall(SYS_rt_sigaction, reset[i], &plain, nullptr, kKernelSigsetBytes);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetBytes);
    execve(program.c_str(), argv.data(), envp.data());
    failure = errno;
    _exit(127);
  }
  if (pid > 0 && failure != 0) {
    const int why = failure;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = why;
    return -1;
  }
  return pid;
}

}  // namespace dos
