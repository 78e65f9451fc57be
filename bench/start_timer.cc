// The cost of starting programs, measured in turns: each round starts every
// program once (vfork and execve, standard output and error to /dev/null),
// so that the machine's load falls on all alike. Prints, per program, the
// median wall time from vfork to its end, its mean CPU time (user and
// system, from wait4) and its page faults.
//
//   zelvo_start_timer ROUNDS PROGRAM[,ARG...] ...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Program {
  std::string label;
  std::vector<std::string> words;
  std::vector<double> wall;
  double cpu = 0;
  long faults = 0;
};

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

bool start(Program& p, int null_fd) {
  std::vector<char*> args;
  for (std::string& w : p.words) args.push_back(w.data());
  args.push_back(nullptr);
  const double begun = now();
  const pid_t pid = vfork();
  if (pid == 0) {
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
  p.wall.push_back(now() - begun);
  p.cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  p.faults += usage.ru_minflt + usage.ru_majflt;
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int rounds = std::atoi(argv[1]);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<Program> programs;
  for (int i = 2; i < argc; ++i) {
    Program p;
    p.label = argv[i];
    std::string text = argv[i];
    for (std::size_t at = 0;;) {
      const std::size_t comma = text.find(',', at);
      p.words.push_back(text.substr(at, comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    programs.push_back(std::move(p));
  }
  for (int r = 0; r < rounds; ++r)
    for (Program& p : programs)
      if (!start(p, null_fd)) {
        std::fprintf(stderr, "cannot start %s\n", p.label.c_str());
        return 1;
      }
  std::printf("| program | wall, median | CPU, mean | page faults |\n|---|---:|---:|---:|\n");
  for (Program& p : programs) {
    std::sort(p.wall.begin(), p.wall.end());
    std::printf("| %s | %.0f us | %.0f us | %.1f |\n", p.label.c_str(), p.wall[p.wall.size() / 2] * 1e6,
                p.cpu / rounds * 1e6, static_cast<double>(p.faults) / rounds);
  }
  return 0;
}
