// Standard output as DOS programs see it: a buffered stream in text mode,
// and the device test that tells a character device from a file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dos {

// True when handle 1 is a character device (a terminal, /dev/null): such
// output gets no copy of the console text. A file or a pipe answers false,
// and so does a closed handle 1, whose copy then simply goes nowhere.
bool stdout_is_character_device();

// A buffered byte stream in DOS text mode: every LF put goes out as CR LF.
// With a descriptor the bytes are written to it at every line end, when the
// buffer fills and on flush(), so a log keeps its order beside other
// programs' output and keeps every finished line when the run is stopped.
// Write errors are not reported (a full disk must not stop the run), but a
// reader that has gone away stops it (stop_for_lost_reader).
// Without one (fd -1) the bytes are kept, for tests, in contents().
class TextStream {
 public:
  explicit TextStream(int fd) : fd_(fd) {}
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  ~TextStream() { flush(); }

  // act is called before each write to the descriptor (null: nothing), as
  // when another writer shares it and must step aside first.
  void before_writing(std::function<void()> act) { before_writing_ = std::move(act); }

  void put(unsigned char c);
  // Puts text and a line end.
  void put_line(std::string_view text);
  // Puts bytes as they are, already in text mode (another program's output
  // that was kept), and writes them out.
  void put_raw(std::string_view bytes);
  void flush();
  const std::string& contents() const { return buffer_; }

 private:
  int fd_;
  std::string buffer_;
  std::function<void()> before_writing_;
};

}  // namespace dos
