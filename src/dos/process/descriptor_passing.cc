/*
 * Sends and receives one socket message with open descriptors carried in its control data. Both
 * directions share one limit on their number, retry when a signal interrupts the call, and leave
 * the reason for a failed call in errno. Received descriptors belong to the caller, who must close
 * them.
 */
#include "dos/descriptor_passing.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace dos {

bool send_with_descriptors(int socket, std::string_view bytes, const std::vector<int>& fds) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (fds.size() > kMostPassedDescriptors) {
    errno = E2BIG;
    return false;
  }
  // Aligned as a cmsghdr because the CMSG macros reach into this byte array through that type.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)] = {};
  if (!fds.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  while ((sent = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(bytes.size());
}

long receive_with_descriptors(int socket, char* buffer, std::size_t size, std::size_t most, int flags,
                              std::vector<int>& fds, bool* truncated) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)];
  if (most > kMostPassedDescriptors) most = kMostPassedDescriptors;
  iovec part{buffer, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(sizeof(int) * (most == 0 ? 1 : most));
  ssize_t n;
  // The flag sets close-on-exec as the descriptors arrive, so a program started meanwhile by
  // another thread cannot inherit them.
  while ((n = recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n < 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
      for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
        int fd;
        // Copied bytewise, as the control data need not be aligned for int. The count comes from
        // the length without its header: 12 bytes of data are three 4-byte descriptors.
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
  if (truncated != nullptr) *truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  return static_cast<long>(n);
}

}  // namespace dos
