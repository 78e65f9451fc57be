#include "common/fail.h"

#include <unistd.h>

#include "dos/text_stream.h"

namespace tools {

int fail(const char* tool, int status, const std::string& message) {
  // The stream turns the line feed into CR LF and writes the line at once.
  dos::TextStream errors(STDERR_FILENO);
  for (char c : std::string(tool) + ": " + message + "\n") errors.put(static_cast<unsigned char>(c));
  errors.flush();
  return status;
}

}  // namespace tools
