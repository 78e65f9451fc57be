// The interpreter's reading of one command text: words and redirections.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_name.h"

namespace command {

struct Redirection {
  std::string name;                          // as written, without the sign
  tools::Device device = tools::Device::kNone;  // when name is a device name
  bool append = false;                       // ">>" rather than ">"
};

struct CommandText {
  std::vector<std::string> words;  // the program, then its arguments
  std::optional<Redirection> input;
  std::optional<Redirection> output;
};

// Splits text into words at blanks (spaces and tabs) and takes out "<name",
// ">name" and ">>name", with or without blanks after the sign, wherever they
// stand. Returns an empty string with command filled, or why the text is
// not understood: a pipe, "&", a quote, a redirection without a name, two
// redirections of one stream, no program.
std::string parse_command_text(std::string_view text, CommandText& command);

}  // namespace command
