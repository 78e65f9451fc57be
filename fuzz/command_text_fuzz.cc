// The interpreter's command text: words and redirections, and the same
// command written out again reads the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "command/command_text.h"

namespace {

// A word may hold "&" (a DOS name character) but not be made of it alone.
bool holds_a_stop(const std::string& word) {
  // "&&" counts as a stop because the search for another character finds nothing, while "A&B"
  // passes.
  return word.empty() || word.find_first_of(" \t<>|\"") != std::string::npos ||
         word.find_first_not_of('&') == std::string::npos;
}

bool same(const std::optional<command::Redirection>& a, const std::optional<command::Redirection>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both are set or both are empty by now, so testing a alone makes it right to dereference b.
  return !a || (a->name == b->name && a->device == b->device && a->append == b->append);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  command::CommandText command;
  if (!command::parse_command_text(text, command).empty()) return 0;
  if (command.words.empty()) __builtin_trap();
  for (const std::string& word : command.words)
    if (holds_a_stop(word)) __builtin_trap();
  for (const auto* redirection : {&command.input, &command.output}) {
    if (!*redirection) continue;
    if (holds_a_stop((*redirection)->name)) __builtin_trap();
    // The device flag must follow from the name alone, since the name is all that is written out
    // below.
    if ((*redirection)->device != tools::device_of((*redirection)->name)) __builtin_trap();
  }
  // Input is written back with a plain "<", which has no way to carry an append flag.
  if (command.input && command.input->append) __builtin_trap();

  std::string written;
  for (const std::string& word : command.words) written += word + " ";
  // Redirections go after all the words, wherever they stood in the input, so the second parse
  // also shows that their place does not matter. No quoting is needed, as holds_a_stop has ruled
  // out blanks and quotes.
  if (command.input) written += "<" + command.input->name + " ";
  if (command.output) written += (command.output->append ? ">>" : ">") + command.output->name;
  command::CommandText again;
  if (!command::parse_command_text(written, again).empty() || again.words != command.words ||
      !same(again.input, command.input) || !same(again.output, command.output))
    __builtin_trap();
  return 0;
}
