// A real terminal for a test: a tmux server of its own, with one window.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "program_runner.h"
#include "shell.h"

namespace testing_support {

class Tmux {
 public:
  // Each server has a socket of its own, so that one ending never meets the next.
  explicit Tmux(const TempTree& tree, const std::string& name = "tmux")
      : socket_(tree.path() + "/" + name + ".sock") {}
  ~Tmux() { testing_support::shell(tmux() + " kill-server 2>/dev/null"); }

  std::string tmux() const { return "tmux -S '" + socket_ + "' -f /dev/null"; }

  // Runs a shell command in a new 100x40 window and waits until it ends.
  bool run(const std::string& command) const { return start(command) && wait_for_end(); }

  // Starts a shell command in a new 100x40 window without waiting.
  bool start(const std::string& command) const {
    std::string script = command + "; " + tmux() + " wait-for -S done; sleep 60";
    return testing_support::shell("env -u NO_COLOR -u TMUX TERM=xterm-256color " + tmux() +
                 " new-session -d -x 100 -y 40 -s zelvo \"" + script + "\" && echo ok") == "ok\n";
  }
  bool wait_for_end() const { return testing_support::shell("timeout 20 " + tmux() + " wait-for done && echo ok") == "ok\n"; }
  // Waits until the window shows text; false after 20 seconds.
  bool wait_for_text(const std::string& text) const {
    for (int i = 0; i < 400; ++i) {
      if (screen(false).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  void keys(const std::string& keys) const { testing_support::shell(tmux() + " send-keys -t zelvo " + keys); }

  std::string screen(bool with_escapes) const {
    return testing_support::shell(tmux() + " capture-pane -p " + (with_escapes ? "-e " : "") + "-t zelvo");
  }

 private:
  std::string socket_;
};

inline bool have_tmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

}  // namespace testing_support
