/*
 * Keeps one archiver process alive and talks to it over a socket that preserves message bounds.
 * begin sends the words, variables and descriptors of one command, and finish waits for a single
 * int, the exit status. pid_ and socket_ are set together by start and cleared together by stop,
 * and begin starts a process whenever there is none. Only one command can be in hand, as the flags
 * and the error file describe just that one, so each successful begin needs its finish before the
 * next. The error file and the report pair outlast a restart.
 */
#include "command/resident_archiver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/resident.h"
#include "dos/command_runner.h"
#include "dos/descriptor_passing.h"
#include "dos/file_identity.h"
#include "dos/program_start.h"

namespace command {

ResidentArchiver::ResidentArchiver(std::string program, std::vector<std::string> environment, std::vector<int> ignored)
    : program_(std::move(program)), environment_(std::move(environment)), ignored_(std::move(ignored)) {}

ResidentArchiver::~ResidentArchiver() {
  stop();
  if (errors_fd_ >= 0) close(errors_fd_);
  for (int end : report_)
    if (end >= 0) close(end);
}

const int* ResidentArchiver::report_pair() {
  if (report_[0] < 0 && socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, report_) != 0) {
    // Back to -1, so that the destructor closes nothing and the next call tries again.
    report_[0] = report_[1] = -1;
    return nullptr;
  }
  return report_;
}

void ResidentArchiver::stop() {
  // A closed socket ends it; it is waited for, so that nothing of the run
  // is left running.
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  // The guard matters: waitpid with -1 would wait for any child of this process, not just this
  // one.
  if (pid_ > 0) {
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

bool ResidentArchiver::start() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  // The child learns the number of its end from its last argument; listing that descriptor as
  // passed keeps it open there despite SOCK_CLOEXEC.
  const pid_t pid = dos::start_program(program_, {program_, tools::kResidentSwitch, std::to_string(pair[1])},
                                       environment_, -1, -1, ignored_, {pair[1]});
  const int failure = errno;
  // This process must not keep the child's end: while a copy is open here, the death of the child
  // would not show as a closed socket.
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    errno = failure;
    return false;
  }
  pid_ = pid;
  socket_ = pair[0];
  return true;
}

bool ResidentArchiver::send(const std::vector<std::string>& words, int input, int output,
                            const std::vector<std::string>& environment, const std::vector<int>& passed,
                            int errors_fd) {
  // Places 0, 1 and 2 are always input, output and errors; further descriptors follow from place
  // 3.
  std::vector<int> fds = {input >= 0 ? input : STDIN_FILENO, output >= 0 ? output : STDOUT_FILENO, errors_fd};
  std::string text;
  for (const std::string& word : words) text.append(word).push_back('\0');
  // An empty string parts the words from the variables: "pkzip", "a.zip" and X=1 become
  // pkzip\0a.zip\0\0X=1\0. An empty word would therefore end the list early.
  text.push_back('\0');
  for (const std::string& entry : environment) {
    if (!dos::sets_one_of(entry, dos::kHandedVariables)) continue;
    if (!dos::sets_one_of(entry, dos::kDescriptorVariables)) {
      text.append(entry).push_back('\0');
      continue;
    }
    // A descriptor handed on is named by its place among those sent; one
    // that is not handed on is not named at all.
    const std::size_t equals = entry.find('=');
    const std::string value = entry.substr(equals + 1);
    const auto handed = std::find_if(passed.begin(), passed.end(), [&](int fd) { return value == std::to_string(fd); });
    if (handed == passed.end()) continue;
    auto at = std::find(fds.begin(), fds.end(), *handed);
    // A descriptor is sent once even if two variables name it. If 9 is the first one added, X=9 is
    // written as X=@3, and a second variable with 9 gets @3 as well.
    if (at == fds.end()) at = fds.insert(fds.end(), *handed);
    text.append(entry.substr(0, equals + 1) + "@" + std::to_string(at - fds.begin())).push_back('\0');
  }
  if (fds.size() > dos::kMostPassedDescriptors || text.size() > tools::kMostRequestBytes) {
    errno = E2BIG;
    return false;
  }
  return dos::send_with_descriptors(socket_, text, fds);
}

std::optional<dos::CommandResult> ResidentArchiver::run(const std::vector<std::string>& words, int input, int output,
                                                        const std::vector<std::string>& environment,
                                                        const std::vector<int>& passed, dos::StopsPassedOn& stops,
                                                        bool keep_errors, std::string& errors) {
  if (!begin(words, input, output, environment, passed, keep_errors)) return std::nullopt;
  return finish(stops, errors);
}

bool ResidentArchiver::begin(const std::vector<std::string>& words, int input, int output,
                             const std::vector<std::string>& environment, const std::vector<int>& passed,
                             bool keep_errors) {
  if (keep_errors && errors_fd_ < 0) {
    errors_fd_ = memfd_create("zelvo-archiver-errors", MFD_CLOEXEC);
    // Appended to, so that it starts at its beginning again once emptied.
    if (errors_fd_ < 0 || fcntl(errors_fd_, F_SETFL, O_APPEND) != 0) return false;
  }
  const int errors_fd = keep_errors ? errors_fd_ : STDERR_FILENO;
  // One that ended since its last archive is started again, once.
  bool sent = false;
  // A send to a process that has ended fails, stop clears it away, and the second round starts a
  // new one and sends again.
  for (int round = 0; round < 2 && !sent; ++round) {
    if (socket_ < 0 && !start()) return false;
    sent = send(words, input, output, environment, passed, errors_fd);
    // A request that is too large would fail again with a new process, so the running one is kept.
    if (!sent && errno == E2BIG) return false;
    if (!sent) stop();
  }
  busy_ = sent;
  keeping_errors_ = keep_errors;
  return sent;
}

std::string ResidentArchiver::take_errors() {
  std::string errors;
  if (!keeping_errors_ || errors_fd_ < 0) return errors;
  struct stat st;
  if (fstat(errors_fd_, &st) != 0 || st.st_size == 0) return errors;
  errors.resize(static_cast<std::size_t>(st.st_size));
  // Read by position, which leaves the file offset shared with the archiver alone.
  const ssize_t n = pread(errors_fd_, errors.data(), errors.size(), 0);
  errors.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // A file that cannot be emptied is given up, or its old text would appear again with the next
  // command; begin then makes a new one.
  if (ftruncate(errors_fd_, 0) != 0) {
    close(errors_fd_);
    errors_fd_ = -1;
  }
  return errors;
}

std::optional<dos::CommandResult> ResidentArchiver::finish(dos::StopsPassedOn& stops, std::string& errors) {
  busy_ = false;
  int reply = 0;
  int status = 0;
  const long n = stops.wait_for_reply(pid_, socket_, &reply, sizeof reply, status);
  // Taken before the outcome is looked at, so what a dying archiver wrote is still given to the
  // caller.
  errors = take_errors();
  dos::CommandResult result;
  if (n == static_cast<long>(sizeof reply)) {
    result.status = reply;
    return result;
  }
  // It died with the archive in hand: that archive is named by how it
  // ended, and the next one starts it anew.
  if (n == 0) {
    // Its end has already been collected along with status, so stop must only close the socket and
    // not wait for that pid again.
    pid_ = -1;
    stop();
    result.status = dos::command_status(status);
    return result;
  }
  const int failure = errno;
  // With an error or a short reply the process may still be working, and stop would wait for it;
  // killing it first bounds that wait. errno is saved since these calls may change it.
  kill(pid_, SIGKILL);
  stop();
  errno = failure;
  return std::nullopt;
}

}  // namespace command
