#include "common/file_io.h"

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// What read_stream makes of bytes sent down a stream socket by another
// thread in pieces of the given size (so that reads come short and in many
// parts, as from a pipe).
std::string read_through_pipe(const std::string& bytes, std::size_t piece, std::size_t limit, int stop,
                              std::string out = {}) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      if (send(fds[1], bytes.data() + at, std::min(piece, bytes.size() - at), MSG_NOSIGNAL) < 0) break;
    close(fds[1]);
  });
  EXPECT_TRUE(tools::read_stream(fds[0], limit, stop, out));
  close(fds[0]);  // a writer still sending past the limit gets EPIPE and stops
  writer.join();
  return out;
}

TEST(ReadStream, StopsAtTheEndTheStopByteOrTheLimit) {
  const std::string long_text(200000, 'a');
  std::string stopped_late(70000, 'b');
  stopped_late[66000] = '\x1a';
  struct Case {
    std::string bytes;
    std::size_t piece;
    std::size_t limit;
    int stop;
    std::string expected;
  };
  const Case cases[] = {
      {"", 1, 100, -1, ""},
      {"short text\r\n", 5, 100, 0x1A, "short text\r\n"},
      {"before\x1a after", 3, 100, 0x1A, "before"},
      {"\x1a", 1, 100, 0x1A, ""},
      {long_text, 3000, 1 << 20, -1, long_text},
      {long_text, 65536, 65536, -1, long_text.substr(0, 65536)},
      {long_text, 100000, 5000, -1, long_text.substr(0, 5000)},
      {stopped_late, 7000, 1 << 20, 0x1A, stopped_late.substr(0, 66000)},
      {stopped_late, 70000, 65536, 0x1A, stopped_late.substr(0, 65536)},
  };
  for (const Case& c : cases) {
    const std::string got = read_through_pipe(c.bytes, c.piece, c.limit, c.stop);
    EXPECT_EQ(got.size(), c.expected.size()) << c.bytes.substr(0, 20) << " in pieces of " << c.piece;
    EXPECT_TRUE(got == c.expected) << c.bytes.substr(0, 20) << " in pieces of " << c.piece;
  }
  // Appended to what out already holds, which counts against the limit.
  EXPECT_EQ(read_through_pipe("tail", 4, 100, -1, "head "), "head tail");
  EXPECT_EQ(read_through_pipe("tail", 4, 7, -1, "head "), "head ta");
}

}  // namespace
