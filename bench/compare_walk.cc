// Times the real zelvo against the floor walk on the same trees, one
// process at a time, and prints a table of medians.
//
//   zelvo_compare_walk ZELVO FLOOR REPS NAME=DIR:FILES...
//
// Each tree is walked once by each program to warm the caches, then REPS
// times by each in turn. zelvo runs as `zelvo /D /S (C:\)` with
// ZELVO_DRIVES=C=DIR as its whole environment, so that it sees nothing
// outside the tree, and its standard output goes to /dev/null. The peak
// resident size is each child's own, from wait4.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <vector>

namespace {

struct Run {
  double seconds = 0;
  long max_rss_kib = 0;
};

Run run_once(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "zelvo_compare_walk: cannot run %s: %s\n", argv[0], std::strerror(error));
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) std::exit(1);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zelvo_compare_walk: %s ended with status %d\n", argv[0], status);
    std::exit(1);
  }
  Run r;
  r.seconds = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  r.max_rss_kib = usage.ru_maxrss;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: zelvo_compare_walk ZELVO FLOOR REPS NAME=DIR:FILES...\n");
    return 2;
  }
  const std::string zelvo = argv[1];
  const std::string floor = argv[2];
  const int reps = std::max(1, std::atoi(argv[3]));

  std::printf("%-10s %9s %11s %11s %7s %13s %13s %13s\n", "tree", "files", "floor ms", "zelvo ms", "ratio",
              "zelvo us/file", "zelvo RSS KiB", "floor RSS KiB");
  for (int i = 4; i < argc; ++i) {
    const std::string item = argv[i];
    const std::size_t eq = item.find('=');
    const std::size_t colon = item.rfind(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
      std::fprintf(stderr, "zelvo_compare_walk: bad tree %s\n", item.c_str());
      return 2;
    }
    const std::string name = item.substr(0, eq);
    const std::string dir = item.substr(eq + 1, colon - eq - 1);
    const long files = std::atol(item.c_str() + colon + 1);

    const std::vector<std::string> zelvo_args{zelvo, "/D", "/S", "(C:\\)"};
    const std::vector<std::string> zelvo_env{"ZELVO_DRIVES=C=" + dir};
    const std::vector<std::string> floor_args{floor, dir};
    const std::vector<std::string> floor_env{};

    run_once(floor_args, floor_env);
    run_once(zelvo_args, zelvo_env);
    std::vector<double> floor_times;
    std::vector<double> zelvo_times;
    long zelvo_rss = 0;
    long floor_rss = 0;
    for (int r = 0; r < reps; ++r) {
      Run f = run_once(floor_args, floor_env);
      Run z = run_once(zelvo_args, zelvo_env);
      floor_times.push_back(f.seconds);
      zelvo_times.push_back(z.seconds);
      floor_rss = std::max(floor_rss, f.max_rss_kib);
      zelvo_rss = std::max(zelvo_rss, z.max_rss_kib);
    }
    const double f = median(floor_times);
    const double z = median(zelvo_times);
    std::printf("%-10s %9ld %11.1f %11.1f %7.2f %13.2f %13ld %13ld\n", name.c_str(), files, f * 1e3, z * 1e3, z / f,
                z * 1e6 / static_cast<double>(files), zelvo_rss, floor_rss);
    std::fflush(stdout);
  }
  return 0;
}
