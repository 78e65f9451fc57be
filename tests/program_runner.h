// Runs a built program of the project as a separate process, detached from
// any terminal, and collects what it wrote.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// Where the program's standard output goes. kShortReader is a pipe whose
// reader takes the first kShortReadBytes bytes and goes away.
enum class Stdout { kFile, kPipe, kDevNull, kShortReader };
constexpr std::size_t kShortReadBytes = 10;

struct ProgramRun {
  int status = -1;            // exit status, or -1 when it did not exit normally
  int signal = 0;             // the signal that ended it, if one did
  std::string stdout_bytes;   // empty for kDevNull; at most the bytes read for kShortReader
  std::string stderr_bytes;
};

// The lines of a program's output, each without its CR LF (a last line
// without one included).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < text.size(); start = end + 2) {
    end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The directory that holds the built programs: ZELVO_BIN_DIR when it is set,
// else the folder of this test binary, beside which the build puts them.
std::string bin_dir();

// The test's own environment with the extra entries ("NAME=value") added;
// an extra entry replaces the test's own entry of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra_env);

// What a program inherits beyond its arguments, environment and
// directory, when a test sets it.
struct Inherited {
  std::vector<int> ignored;  // signals that it starts with ignored
  std::vector<int> blocked;  // signals that it starts with held back
  // Its current directory (then an empty one) is removed before it starts,
  // so that it cannot read where it is.
  bool cwd_removed = false;
  // A guard against a hang, not a speed goal: SIGALRM kills it after this
  // many seconds (0: never).
  unsigned alarm_seconds = 0;
  // It and every process it starts find no unnamed files (openat with
  // O_TMPFILE fails with EOPNOTSUPP, as on a file system without them).
  bool no_unnamed_files = false;
  // Called with its process id while it runs, before it is waited for.
  std::function<void(pid_t)> meanwhile;
};

// Whether no_unnamed_files can be had here (a seccomp filter, on x86-64 and
// arm64 only).
bool can_refuse_unnamed_files();

// Runs bin_dir()/program with args in a new session (so it has no
// controlling terminal), in directory cwd, with the extra environment
// entries ("NAME=value") added to the test's own.
ProgramRun run_program_binary(const std::string& program, const std::vector<std::string>& args,
                              Stdout stdout_kind, const std::string& cwd = ".",
                              const std::vector<std::string>& extra_env = {}, const Inherited& inherited = {});

// A fresh directory under /tmp, removed with everything in it when the
// object goes away.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file (creating parent directories) relative to the tree.
  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace testing_support
