// Any message text through the colour-code walk onto a small screen, with
// the copy checked for what must never reach it.
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/virtual_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  console::VirtualScreen screen(4, 7);
  dos::TextStream copy(-1);
  console::Console console(screen, &copy);
  console.cprintln("%s", text.c_str());
  const std::string& out = copy.contents();
  // No CR but in a CR LF pair, and never more than was given plus the line end.
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\r' && (i + 1 == out.size() || out[i + 1] != '\n')) __builtin_trap();
  if (out.size() > 2 * size + 2) __builtin_trap();
  if (screen.cursor_row() >= screen.rows() || screen.cursor_column() >= screen.columns()) __builtin_trap();
  return 0;
}
