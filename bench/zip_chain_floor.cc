// The floor of the ZIP chain: for every *.zip in a directory, start one
// program (zelvo_zip_comment_floor, static) with the comment on its
// standard input and wait for it; what zelvo does for each archive, less
// everything but the one program start and the change itself.
//
//   zelvo_zip_chain_floor PROGRAM DIR COMMENT_FILE
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int comment = open(argv[3], O_RDONLY | O_CLOEXEC);
  DIR* dir = opendir(argv[2]);
  if (comment < 0 || dir == nullptr) return 1;
  int failed = 0;
  std::string path = std::string(argv[2]) + "/";
  const std::size_t base = path.size();
  while (const dirent* entry = readdir(dir)) {
    const std::size_t n = std::strlen(entry->d_name);
    if (n < 4 || std::strcmp(entry->d_name + n - 4, ".zip") != 0) continue;
    path.resize(base);
    path.append(entry->d_name);
    char* args[] = {argv[1], path.data(), nullptr};
    if (lseek(comment, 0, SEEK_SET) != 0) return 1;
    const pid_t pid = vfork();
    if (pid == 0) {
      dup2(comment, 0);
      execve(argv[1], args, environ);
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) ++failed;
  }
  closedir(dir);
  return failed == 0 ? 0 : 1;
}
