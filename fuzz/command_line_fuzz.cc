// Arguments (the input split at zero bytes) through the parser and the
// option checks, against a screen in memory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/virtual_screen.h"
#include "run/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"zelvo"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // The loop pushes an argument only when it meets a zero byte, so the last one is pushed here:
  // "a\0b" gives "a" in the loop and "b" now. Empty input still gives one empty argument after the
  // program name.
  args.push_back(current);
  std::vector<const char*> argv;
  // These pointers borrow the strings' own storage, so args must not change from here on.
  for (const std::string& arg : args) argv.push_back(arg.c_str());

  console::VirtualScreen screen(25, 80);
  dos::TextStream copy(-1);
  console::Console console(screen, &copy);
  run::Program program{run::RunOptions{}, console};
  run::clear_options(program.options);
  run::RunEnd end = run::parse_command_line(program, static_cast<int>(argv.size()), argv.data());
  if (std::strlen(program.options.comment_file) > 254 || std::strlen(program.options.command_line) > 254)
    __builtin_trap();
  if (!end) {
    // Popping empties the queue as it measures each entry; it is done only when the parser
    // returned no exit status.
    while (auto entry = run::queue_pop(*program.options.dir_list))
      if (entry->size() > 254) __builtin_trap();
  } else if (*end < 0 || *end > 3) {
    __builtin_trap();
  }
  return 0;
}
