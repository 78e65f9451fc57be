/*
 * Tests the stream by reading temporary files back through the descriptor it writes to, and the
 * device test by redirecting handle 1.
 */
#include "dos/text_stream.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::string read_all(int fd) {
  std::string s;
  char buf[256];
  // Reading on to the end leaves the shared offset where the stream's next write must append.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

TEST(TextStream, LineFeedBecomesCrLfInTheFile) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    dos::TextStream out(fileno(f));
    for (unsigned char c : std::string("a\nb\x03\xff\n")) out.put(c);
  }
  EXPECT_EQ(read_all(fileno(f)), std::string("a\r\nb\x03\xff\r\n"));
  fclose(f);
}

TEST(TextStream, EachLineReachesTheFileAsItEnds) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  dos::TextStream out(fileno(f));
  out.put_line("first");
  EXPECT_EQ(read_all(fileno(f)), "first\r\n");
  out.put('x');
  EXPECT_EQ(read_all(fileno(f)), "first\r\n") << "a line is written once it ends";
  out.put('\n');
  EXPECT_EQ(read_all(fileno(f)), "first\r\nx\r\n");
  // The buffer is empty here, so the destructor, which runs after the descriptor closes, writes
  // nothing.
  fclose(f);
}

TEST(TextStream, LargeOutputArrivesWhole) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  dos::TextStream out(fileno(f));
  // With no line end, the buffer goes out at 4096 and 8192 bytes, and the last 1808 wait for
  // flush.
  for (int i = 0; i < 10000; ++i) out.put(static_cast<unsigned char>('0' + i % 10));
  out.flush();
  EXPECT_EQ(read_all(fileno(f)).size(), 10000u);
  fclose(f);
}

TEST(DeviceTest, FileAndDevNullAnswerDifferently) {
  int saved = dup(STDOUT_FILENO);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), STDOUT_FILENO);
  bool file_answer = dos::stdout_is_character_device();
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  bool null_answer = dos::stdout_is_character_device();
  // Handle 1 is put back before the checks, so that a failure message reaches the real output.
  dup2(saved, STDOUT_FILENO);
  close(null_fd);
  close(saved);
  fclose(f);
  EXPECT_FALSE(file_answer);
  EXPECT_TRUE(null_answer);
}

}  // namespace
