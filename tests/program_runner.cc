/*
 * Runs a built program as a child under a chosen environment, directory, output kind and inherited
 * process state, and gathers its output and the way it ended. Strings and argument arrays are
 * prepared before the fork, so that the child makes only system calls until exec. Output goes to
 * unlinked temporary files read after the exit, or through a pipe read while the child runs.
 * Scratch directories for tests are made, filled and removed here as well.
 */
#include "program_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

// Rewinds first: the child wrote through a duplicate of this descriptor, which shares its file
// offset, so reading would otherwise start at the end.
std::string slurp(int fd) {
  std::string bytes;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  return bytes;
}

// The name goes at once; the file itself lasts until its last descriptor is closed, so nothing is
// left behind.
int temp_file() {
  char name[] = "/tmp/zelvo-out-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
// Zero marks an architecture the filter isn't written for; refuse_unnamed_files then fails without
// installing anything.
constexpr std::uint32_t kAuditArch = 0;
#endif

// A seccomp filter under which openat with O_TMPFILE fails with
// EOPNOTSUPP; every other call goes through. The flags are openat's third
// argument, whose low word comes first on both architectures.
constexpr std::uint32_t kUnnamedFlag = O_TMPFILE & ~O_DIRECTORY;
// The two last numbers of a jump say how many instructions to skip when the test holds and when it
// doesn't. The architecture is checked first because call numbers differ between architectures. An
// openat with the flag falls through to the error, while one without it skips 1 to the final
// allow. O_DIRECTORY is masked out of the flag, so opening a plain directory isn't caught.
struct sock_filter kNoUnnamedFiles[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedFlag, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// Makes system calls only, so that a child between fork and exec may call it.
bool refuse_unnamed_files() {
  struct sock_fprog program = {static_cast<unsigned short>(sizeof kNoUnnamedFiles / sizeof kNoUnnamedFiles[0]),
                               kNoUnnamedFiles};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process, so that call
  // comes first.
  return kAuditArch != 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

// Tries the filter in a throwaway child, because an installed filter can't be taken off again and
// would stay with the test process.
bool can_refuse_unnamed_files() {
  if (kAuditArch == 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    if (!refuse_unnamed_files()) _exit(1);
    const int fd = open("/tmp", O_TMPFILE | O_RDWR, 0600);
    _exit(fd < 0 && errno == EOPNOTSUPP ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string bin_dir() {
  // An empty value counts as unset.
  if (const char* dir = std::getenv("ZELVO_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
  // The build puts every program, this test binary included, in one folder.
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra_env) {
  auto overridden = [&](const char* entry) {
    for (const std::string& e : extra_env) {
      std::size_t eq = e.find('=');
      // The comparison includes the equals sign: "PATH=/bin" compares 5 characters, so it replaces
      // PATH but leaves PATHEXT alone.
      if (eq != std::string::npos && std::strncmp(entry, e.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) environment.emplace_back(*e);
  environment.insert(environment.end(), extra_env.begin(), extra_env.end());
  return environment;
}

ProgramRun run_program_binary(const std::string& program, const std::vector<std::string>& args,
                              Stdout stdout_kind, const std::string& cwd,
                              const std::vector<std::string>& extra_env, const Inherited& inherited) {
  const std::string path = bin_dir() + "/" + program;
  // Made absolute before the fork, because the child uses it twice, and a relative path would no
  // longer fit rmdir after the chdir.
  const std::string directory = std::filesystem::absolute(cwd);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_with(extra_env);
  std::vector<char*> envp;
  // These pointers reach into environment, which must stay unchanged until the exec.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : inherited.blocked) sigaddset(&blocked, signal_number);

  int out_fd = -1;
  int pipe_fds[2] = {-1, -1};
  if (stdout_kind == Stdout::kFile) out_fd = temp_file();
  if (stdout_kind == Stdout::kDevNull) out_fd = open("/dev/null", O_WRONLY);
  const bool piped = stdout_kind == Stdout::kPipe || stdout_kind == Stdout::kShortReader;
  if (piped && pipe(pipe_fds) == 0) out_fd = pipe_fds[1];
  int err_fd = temp_file();
  int in_fd = open("/dev/null", O_RDONLY);

  ProgramRun result;
  // Only calls that are safe after fork run in the child.
  pid_t pid = fork();
  if (pid == 0) {
    // Status 126 means the setup failed and 127 that the exec did. The new session also cuts the
    // program off from the terminal.
    if (setsid() < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
    // If the child kept the reading end, its pipe would never be without a reader, and a short
    // reader's departure would go unnoticed.
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    // The directory is removed only once it has been entered, and rmdir needs it empty.
    if (chdir(directory.c_str()) != 0 || (inherited.cwd_removed && rmdir(directory.c_str()) != 0)) _exit(126);
    // Ignored signals, the blocked mask and a pending alarm all survive execve, so the program
    // starts with them.
    for (int signal_number : inherited.ignored) signal(signal_number, SIG_IGN);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (inherited.alarm_seconds != 0) alarm(inherited.alarm_seconds);
    if (inherited.no_unnamed_files && !refuse_unnamed_files()) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_fd);
  if (piped) {
    // The parent's copy of the writing end must go, or the read loop would never meet end of file.
    close(pipe_fds[1]);
    out_fd = pipe_fds[0];
  }
  if (pid > 0) {
    // Runs before the pipe is read, so a program that fills the pipe meanwhile stalls until this
    // returns.
    if (inherited.meanwhile) inherited.meanwhile(pid);
    // Read a pipe before waiting, so a full pipe cannot stall the child.
    if (piped) {
      // A short reader takes at most kShortReadBytes, since each read is capped at what remains; a
      // full pipe reader goes on to end of file.
      const std::size_t limit = stdout_kind == Stdout::kShortReader ? kShortReadBytes : SIZE_MAX;
      char buf[4096];
      for (ssize_t n; result.stdout_bytes.size() < limit &&
                      (n = read(out_fd, buf, std::min(sizeof buf, limit - result.stdout_bytes.size()))) > 0;)
        result.stdout_bytes.append(buf, static_cast<std::size_t>(n));
      // The short reader goes away; the program meets a pipe without one.
      if (stdout_kind == Stdout::kShortReader) {
        close(out_fd);
        // Keeps the close at the end from closing the same descriptor twice.
        out_fd = -1;
      }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Just one of status and signal is set; the other keeps its initial value.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    if (stdout_kind == Stdout::kFile) result.stdout_bytes = slurp(out_fd);
    result.stderr_bytes = slurp(err_fd);
  }
  if (out_fd >= 0) close(out_fd);
  close(err_fd);
  return result;
}

TempTree::TempTree() {
  char name[] = "/tmp/zelvo-test-XXXXXX";
  path_ = mkdtemp(name);
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Give back write permission a test may have taken away, so all goes.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  // The error code form doesn't throw on a failed removal, which matters in a destructor.
  std::filesystem::remove_all(path_, ignored);
}

// Creates missing parent directories and replaces the content of an existing file.
void TempTree::write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, just like an empty file.
std::string TempTree::read(const std::string& relative) const {
  std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace testing_support
