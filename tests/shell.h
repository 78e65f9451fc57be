// Runs a host shell command for a test and returns what it printed.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace testing_support {

// Standard output of sh -c command (standard error joins it when
// with_stderr); the exit status goes to *status when given.
inline std::string shell(const std::string& command, int* status = nullptr, bool with_stderr = false) {
  std::string out;
  FILE* pipe = popen((command + (with_stderr ? " 2>&1" : "")).c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int raw = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// The text as one single-quoted shell word.
inline std::string quoted(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Whether strace can trace a child here (ptrace may be refused in a container).
inline bool can_trace() {
  int status = -1;
  shell("strace -qqq -o /dev/null true", &status, true);
  return status == 0;
}

}  // namespace testing_support
