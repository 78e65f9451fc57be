// A real Samba server for a test: Debian's smbd serving one directory on a
// free loopback port, with its configuration and every directory of its
// state inside a directory of the test's, and smbclient to talk to it.
#pragma once

#include <string>
#include <sys/types.h>

namespace testing_support {

class SambaServer {
 public:
  // Serves share_dir as share "s", as the test's own user, keeping its
  // state in state_dir (both exist). Check started() before use.
  SambaServer(const std::string& share_dir, const std::string& state_dir);
  ~SambaServer();
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  bool started() const { return pid_ > 0; }
  // Why it did not start.
  const std::string& reason() const { return reason_; }

  // What smbclient printed for commands (its -c text) on the share, with
  // standard error; the exit status goes to *status when given.
  std::string client(const std::string& commands, int* status = nullptr) const;
  // The shell text that runs smbclient with commands on the share, for a
  // test that starts it itself.
  std::string client_command(const std::string& commands) const;

 private:
  std::string config_;
  std::string log_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string reason_;
};

}  // namespace testing_support
