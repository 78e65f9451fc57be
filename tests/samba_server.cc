/*
 * Runs smbd as a child process for the lifetime of one object and builds the smbclient commands
 * that talk to it. The constructor picks a port, writes a configuration, forks, and polls the port
 * until a connection succeeds. Only then does it set pid_, which marks the server as started and
 * tells the destructor there is something to stop. Every early return leaves pid_ at -1 and the
 * cause in reason_. The client calls use port_ and config_, so they need a started server.
 */
#include "samba_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

#include "files.h"
#include "shell.h"

namespace testing_support {

namespace {

constexpr const char* kSmbd = "/usr/sbin/smbd";
constexpr const char* kSmbclient = "/usr/bin/smbclient";
constexpr auto kStartDeadline = std::chrono::seconds(20);
// Bounds each wait, not the whole stop: the destructor may wait 5 seconds after SIGTERM and 5 more
// after SIGKILL.
constexpr auto kStopDeadline = std::chrono::seconds(5);

// Every directory that smbd keeps state in, by its parameter.
constexpr std::pair<const char*, const char*> kStateDirectories[] = {
    {"private dir", "private"}, {"lock directory", "lock"}, {"state directory", "state"},
    {"cache directory", "cache"}, {"pid directory", "pid"},  {"ncalrpc dir", "ncalrpc"},
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A loopback port that nothing listens on now (the kernel's choice).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  int port = 0;
  // Binding to port 0 makes the kernel assign a port, which getsockname then reads back. If either
  // call fails, port stays 0, which the constructor takes as failure.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback(port);
  // A completed connect is the whole test; nothing is sent before the socket is closed.
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return up;
}

// Waits up to deadline for the child to end; true when it has.
bool reaped(pid_t pid, std::chrono::steady_clock::duration deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended. A result of 0
    // means it still runs.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

SambaServer::SambaServer(const std::string& share_dir, const std::string& state_dir) {
  if (access(kSmbd, X_OK) != 0 || access(kSmbclient, X_OK) != 0) {
    reason_ = "smbd or smbclient is not installed (Debian packages samba and smbclient)";
    return;
  }
  const passwd* user = getpwuid(geteuid());
  port_ = free_port();
  if (user == nullptr || port_ == 0) {
    reason_ = "no user name or no free loopback port";
    return;
  }
  std::string directories;
  for (const auto& [parameter, name] : kStateDirectories) {
    const std::string dir = state_dir + "/" + name;
    mkdir(dir.c_str(), 0700);
    // Each turn adds one line to the [global] section, for example "  pid directory = " followed
    // by state_dir and "/pid".
    directories += std::string("  ") + parameter + " = " + dir + "\n";
  }
  config_ = state_dir + "/smb.conf";
  log_ = state_dir + "/smbd.log";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the fork lets smbd read it.
  std::ofstream(config_) << "[global]\n"
                         << "  server role = standalone server\n"
                         << "  smb ports = " << port_ << "\n"
                         << "  interfaces = 127.0.0.1\n"
                         << "  bind interfaces only = yes\n"
                         << directories << "  log file = " << log_ << "\n"
                         << "  map to guest = Bad User\n"
                         << "  guest account = " << user->pw_name << "\n"
                         << "  load printers = no\n"
                         << "  printcap name = /dev/null\n"
                         << "  disable spoolss = yes\n"
                         << "[s]\n"
                         << "  path = " << share_dir << "\n"
                         << "  read only = no\n"
                         << "  guest ok = yes\n"
                         << "  force user = " << user->pw_name << "\n";

  const pid_t pid = fork();
  if (pid < 0) {
    reason_ = "cannot fork";
    return;
  }
  if (pid == 0) {
    // A session of its own: on exit smbd signals its whole process group.
    setsid();
    const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log >= 0) {
      // The copies that dup2 makes lack the close-on-exec flag, so they outlive execl while the
      // original descriptors close.
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    if (null >= 0) dup2(null, STDIN_FILENO);
    // -F keeps smbd in the foreground, so the forked pid remains the server's own and can be
    // waited for.
    execl(kSmbd, "smbd", "-F", "--no-process-group", "-d", "1", "-s", config_.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + kStartDeadline;
  while (!listening(port_)) {
    // This waitpid has already reaped the child, so pid_ must stay unset.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      reason_ = "smbd ended at once: " + file_bytes(log_);
      return;
    }
    if (std::chrono::steady_clock::now() >= until) {
      kill(-pid, SIGKILL);
      reaped(pid, kStopDeadline);
      reason_ = "smbd did not listen within the deadline: " + file_bytes(log_);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = pid;
}

SambaServer::~SambaServer() {
  if (pid_ <= 0) return;
  // The negative pid signals the whole process group, which setsid in the child numbered after
  // smbd itself, so its worker processes are reached too.
  kill(-pid_, SIGTERM);
  if (!reaped(pid_, kStopDeadline)) {
    kill(-pid_, SIGKILL);
    reaped(pid_, kStopDeadline);
  }
}

std::string SambaServer::client(const std::string& commands, int* status) const {
  return shell(client_command(commands), status, true);
}

std::string SambaServer::client_command(const std::string& commands) const {
  // Quoting keeps commands with spaces or semicolons as one argument to -c.
  return std::string(kSmbclient) + " -N -p " + std::to_string(port_) + " -s " + quoted(config_) +
         " //127.0.0.1/s -c " + quoted(commands);
}

}  // namespace testing_support
