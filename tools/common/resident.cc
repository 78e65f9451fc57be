#include "common/resident.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "dos/descriptor_passing.h"
#include "dos/file_identity.h"

extern char** environ;

namespace tools {

namespace {

// The socket is moved to this number; every descriptor above it is the
// work's of one request, closed after each.
constexpr int kSocket = 3;

// Reads one request into words, variables and fds; false when zelvo has
// closed the socket or the request is not one.
bool take_request(std::vector<char>& buffer, std::vector<std::string>& words, std::vector<std::string>& variables,
                  std::vector<int>& fds) {
  fds.clear();
  bool truncated = false;
  const long n = dos::receive_with_descriptors(kSocket, buffer.data(), buffer.size(), dos::kMostPassedDescriptors, 0,
                                               fds, &truncated);
  if (n <= 0) return false;
  words.clear();
  variables.clear();
  bool in_words = true;
  for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
    const char* text = buffer.data() + at;
    const std::size_t length = strnlen(text, static_cast<std::size_t>(n) - at);
    if (at + length >= static_cast<std::size_t>(n)) return false;  // not ended by a zero
    if (in_words && length == 0) in_words = false;
    else if (in_words) words.emplace_back(text, length);
    else variables.emplace_back(text, length);
    at += length + 1;
  }
  return !words.empty() && fds.size() >= 3 && !truncated;
}

// The environment of one request: the one this process started with,
// less any handed variable, and the request's own variables, where the
// "@N" value of a descriptor variable names the Nth descriptor (any other
// value is the variable's own, as a name that begins with "@"). Put in
// place as a whole, so that a request costs no search of the environment
// for each variable set and unset.
class RequestEnvironment {
 public:
  RequestEnvironment() : started_with_(environ) {
    for (char** e = environ; *e != nullptr; ++e)
      if (!dos::sets_one_of(*e, dos::kHandedVariables)) base_.push_back(*e);
    put_back();
  }
  // The process's own environment again, for what runs at its exit.
  ~RequestEnvironment() { environ = started_with_; }
  RequestEnvironment(const RequestEnvironment&) = delete;
  RequestEnvironment& operator=(const RequestEnvironment&) = delete;

  bool set(const std::vector<std::string>& variables, const std::vector<int>& fds) {
    entries_.clear();
    for (const std::string& entry : variables) {
      if (!dos::sets_one_of(entry, dos::kHandedVariables)) return false;
      const std::size_t equals = entry.find('=');
      if (!dos::sets_one_of(entry, dos::kDescriptorVariables)) {
        entries_.push_back(entry);
        continue;
      }
      if (entry.compare(equals + 1, 1, "@") != 0) return false;
      char* end = nullptr;
      const unsigned long index = std::strtoul(entry.c_str() + equals + 2, &end, 10);
      if (end == entry.c_str() + equals + 2 || *end != '\0' || index >= fds.size()) return false;
      entries_.push_back(entry.substr(0, equals + 1) + std::to_string(fds[index]));
    }
    current_ = base_;
    for (std::string& entry : entries_) current_.insert(current_.end() - 1, entry.data());
    environ = current_.data();
    return true;
  }

  // The environment as it started, for the time between requests.
  void put_back() {
    if (base_.empty() || base_.back() != nullptr) base_.push_back(nullptr);
    environ = base_.data();
  }

 private:
  char** started_with_;
  std::vector<char*> base_;
  std::vector<std::string> entries_;
  std::vector<char*> current_;
};

// The work of one request done: nothing that it opened or was given stays
// open but its standard streams, which the next request replaces.
void clear_up() { close_range(kSocket + 1, ~0U, 0); }

}  // namespace

int serve_if_resident(int argc, char** argv, int (*run)(int argc, char** argv)) {
  if (argc != 3 || std::strcmp(argv[1], kResidentSwitch) != 0) return -1;
  char* end = nullptr;
  const long given = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || given < 0 || given > INT_MAX) return -1;
  const int socket_fd = static_cast<int>(given);
  if (socket_fd != kSocket && (dup2(socket_fd, kSocket) < 0 || close(socket_fd) != 0)) return 1;
  fcntl(kSocket, F_SETFD, FD_CLOEXEC);
  // What a request may not leave behind for the next: every descriptor
  // above the socket.
  clear_up();
  std::vector<char> buffer(kMostRequestBytes);
  std::vector<std::string> words, variables;
  std::vector<int> fds;
  RequestEnvironment environment;
  while (take_request(buffer, words, variables, fds)) {
    int status = 1;
    bool streams = true;
    for (int target = 0; target < 3; ++target) streams = streams && dup2(fds[static_cast<std::size_t>(target)], target) == target;
    if (streams && !environment.set(variables, fds)) {
      const std::string refused = words.front() +
                                  ": cannot take zelvo's request: it sets a variable that it may not, or names a "
                                  "descriptor that did not come with it\r\n";
      if (write(STDERR_FILENO, refused.data(), refused.size()) < 0) {
      }
    } else if (streams) {
      std::vector<char*> args;
      for (std::string& word : words) args.push_back(word.data());
      args.push_back(nullptr);
      status = run(static_cast<int>(words.size()), args.data());
    }
    clear_up();
    environment.put_back();
    const int reply = status;
    if (!dos::send_with_descriptors(kSocket, std::string_view(reinterpret_cast<const char*>(&reply), sizeof reply)))
      break;
  }
  return 0;
}

}  // namespace tools
