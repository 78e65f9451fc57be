#include "program_runner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

std::string slurp(int fd) {
  std::string bytes;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  return bytes;
}

int temp_file() {
  char name[] = "/tmp/zelvo-out-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

}  // namespace

std::string bin_dir() {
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
                              const std::vector<std::string>& extra_env) {
  const std::string path = bin_dir() + "/" + program;
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_with(extra_env);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_fd = -1;
  int pipe_fds[2] = {-1, -1};
  if (stdout_kind == Stdout::kFile) out_fd = temp_file();
  if (stdout_kind == Stdout::kDevNull) out_fd = open("/dev/null", O_WRONLY);
  const bool piped = stdout_kind == Stdout::kPipe || stdout_kind == Stdout::kShortReader;
  if (piped && pipe(pipe_fds) == 0) out_fd = pipe_fds[1];
  int err_fd = temp_file();
  int in_fd = open("/dev/null", O_RDONLY);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (pipe_fds[0] >= 0) posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  ProgramRun result;
  pid_t pid;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in_fd);
  if (piped) {
    close(pipe_fds[1]);
    out_fd = pipe_fds[0];
  }
  if (spawned == 0) {
    // Read a pipe before waiting, so a full pipe cannot stall the child.
    if (piped) {
      const std::size_t limit = stdout_kind == Stdout::kShortReader ? kShortReadBytes : SIZE_MAX;
      char buf[4096];
      for (ssize_t n; result.stdout_bytes.size() < limit &&
                      (n = read(out_fd, buf, std::min(sizeof buf, limit - result.stdout_bytes.size()))) > 0;)
        result.stdout_bytes.append(buf, static_cast<std::size_t>(n));
      // The short reader goes away; the program meets a pipe without one.
      if (stdout_kind == Stdout::kShortReader) {
        close(out_fd);
        out_fd = -1;
      }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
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
  std::filesystem::remove_all(path_, ignored);
}

void TempTree::write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string TempTree::read(const std::string& relative) const {
  std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace testing_support
