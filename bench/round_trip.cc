// What one handing over between two processes costs here: zelvo sends an
// archive to the archiver that stays for the run and waits for its reply,
// which is one round trip on a SOCK_SEQPACKET pair for each archive.
//
//   zelvo_round_trip [ROUNDS [WORK_US]]
//
// The child answers each message after WORK_US microseconds of work (a
// busy wait, default 0). Prints the mean round trip beyond that work. Run
// it as it is (the two processes go where the scheduler puts them), and
// under taskset -c N (both on one CPU) to see what waking a process on
// another CPU costs.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  const long long work_ns = (argc > 2 ? std::atoll(argv[2]) : 0) * 1000;
  int pair[2];
  if (rounds <= 0 || socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  char message[4] = {'a', 'r', 'j', 0};
  if (child == 0) {
    close(pair[0]);
    while (read(pair[1], message, sizeof message) > 0) {
      for (const long long end = now_ns() + work_ns; now_ns() < end;) {
      }
      if (write(pair[1], message, sizeof message) != sizeof message) break;
    }
    _exit(0);
  }
  close(pair[1]);
  const long long start = now_ns();
  for (int i = 0; i < rounds; ++i)
    if (write(pair[0], message, sizeof message) != sizeof message || read(pair[0], message, sizeof message) <= 0)
      return 1;
  const double each_us = static_cast<double>(now_ns() - start) / rounds / 1000.0 - static_cast<double>(work_ns) / 1000.0;
  close(pair[0]);
  waitpid(child, nullptr, 0);
  std::printf("%d round trips, %lld us of work each: %.1f us a round trip beyond it\n", rounds, work_ns / 1000,
              each_us);
  return 0;
}
