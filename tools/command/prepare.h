// What the command interpreter does with one command text up to the moment
// the program starts: the text split, the program looked up, and its
// redirections opened. The interpreter and zelvo's own runner share it, so
// a command behaves the same whichever starts the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/host.h"

namespace command {

// What the interpreter exits with when nothing ran: the text was not
// understood, a redirection could not be opened, or the program is missing.
inline constexpr int kNotUnderstood = 1;
inline constexpr int kCannotRedirect = 1;
inline constexpr int kNoProgram = 127;

class Prepared {
 public:
  Prepared() = default;
  Prepared(Prepared&& other) noexcept;
  Prepared& operator=(Prepared&&) = delete;
  ~Prepared();

  // Empty when the program can start; else the interpreter's message
  // (without "command: ") and the status that it exits with.
  std::string problem;
  int status = 0;

  std::string program;             // its host file
  std::vector<std::string> words;  // the program's name as typed, then its arguments
  int input = -1;                  // its standard input and output; -1: as they are
  int output = -1;
};

// Prepares text as "command /c TEXT" does, with names resolved by services.
Prepared prepare_command(dos::HostServices& services, std::string_view text);

}  // namespace command
