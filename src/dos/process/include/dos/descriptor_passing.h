// One message on a local socket with descriptors passed along it
// (SCM_RIGHTS): how zelvo and the archivers hand files to each other, the
// archiver's report of the file it made and a request to an archiver that
// stays for the run alike.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace dos {

// At most so many descriptors go along one message.
inline constexpr std::size_t kMostPassedDescriptors = 8;

// Sends bytes as one message, with fds passed along (none: bytes alone),
// never raising SIGPIPE. True when it went whole; else false, with errno
// (E2BIG for more than kMostPassedDescriptors).
bool send_with_descriptors(int socket, std::string_view bytes, const std::vector<int>& fds = {});

// Receives one message into buffer (size bytes) and up to most
// descriptors (at most kMostPassedDescriptors) passed along it, close-on-exec, appended to fds; flags as for recvmsg
// (MSG_DONTWAIT). Its length (0: the peer has closed the socket), or -1 with
// errno. truncated, when given, says whether bytes or descriptors did not
// fit (the kernel closes the descriptors that did not).
long receive_with_descriptors(int socket, char* buffer, std::size_t size, std::size_t most, int flags,
                              std::vector<int>& fds, bool* truncated = nullptr);

}  // namespace dos
