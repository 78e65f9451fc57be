/*
 * Gathers bytes in one buffer that put and put_raw fill, put_line through put, and that flush
 * alone writes out and empties.
 */
#include "dos/text_stream.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/termination.h"

namespace dos {

namespace {
constexpr std::size_t kFlushAt = 4096;
}

bool stdout_is_character_device() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

void TextStream::put(unsigned char c) {
  if (c == '\n') buffer_.push_back('\r');
  buffer_.push_back(static_cast<char>(c));
  if (fd_ >= 0 && (c == '\n' || buffer_.size() >= kFlushAt)) flush();
}

void TextStream::put_line(std::string_view text) {
  for (char c : text) put(static_cast<unsigned char>(c));
  put('\n');
}

void TextStream::put_raw(std::string_view bytes) {
  buffer_.append(bytes);
  flush();
}

void TextStream::flush() {
  if (fd_ < 0 || buffer_.empty()) return;
  if (before_writing_) before_writing_();
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    ssize_t n = write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // While SIGPIPE is held back this call returns, and the negative n then ends the loop below.
    if (n < 0 && errno == EPIPE) stop_for_lost_reader();
    if (n <= 0) break;  // The copy is lost, as DOS loses it on a full disk.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Drops any unwritten rest too, so that the next flush does not try a failed write again.
  buffer_.clear();
}

}  // namespace dos
