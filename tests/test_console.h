// A console over a virtual screen with a captured standard output, so the
// whole program can run in-process.
#pragma once

#include "console/console.h"
#include "console/virtual_screen.h"
#include "dos/text_stream.h"

namespace testing_support {

struct CapturedConsole {
  explicit CapturedConsole(bool redirected = true, int rows = 25, int columns = 80)
      : screen(rows, columns), stdout_copy(-1), console(screen, redirected ? &stdout_copy : nullptr) {}

  console::VirtualScreen screen;
  dos::TextStream stdout_copy;
  console::Console console;
};

}  // namespace testing_support
