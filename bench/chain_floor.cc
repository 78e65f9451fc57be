// The floor of an archive chain: for every archive in a directory whose
// name ends in SUFFIX, start one program (static, as the archivers are)
// with the comment on its standard input and wait for it; what zelvo does
// for each archive, less everything but the one program start and the
// change itself. The names are listed before the first start, so that a
// program that renames a copy over its archive never shows this listing a
// name twice; with --sync-directory the directory is fsynced once at the
// end, as zelvo syncs it once for the renames made in it.
//
//   zelvo_chain_floor PROGRAM DIR COMMENT_FILE SUFFIX [--sync-directory]
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "listing.h"

extern char** environ;

namespace {

// Starts program on the archive at path, the comment on its standard
// input, and waits for it; true when it succeeded.
bool run(char* program, char* path, int comment) {
  char* args[] = {program, path, nullptr};
  if (lseek(comment, 0, SEEK_SET) != 0) return false;
  const pid_t pid = vfork();
  if (pid == 0) {
    dup2(comment, 0);
    execve(program, args, environ);
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "--sync-directory") == 0)) return 2;
  const int comment = open(argv[3], O_RDONLY | O_CLOEXEC);
  const int dir_fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dir_fd >= 0 ? fdopendir(dup(dir_fd)) : nullptr;
  if (comment < 0 || dir == nullptr) return 1;
  std::vector<std::string> paths = floor_listing::names_ending(dir, argv[4], std::string(argv[2]) + "/");
  closedir(dir);
  int failed = 0;
  for (std::string& path : paths)
    if (!run(argv[1], path.data(), comment)) ++failed;
  if (argc == 6 && fsync(dir_fd) != 0) ++failed;
  return failed == 0 ? 0 : 1;
}
