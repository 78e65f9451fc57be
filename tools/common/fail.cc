/*
 * Reports an error and passes status through, so a caller can return both in one expression.
 */
#include "common/fail.h"

#include <unistd.h>

#include "dos/text_stream.h"

namespace tools {

int fail(const char* tool, int status, const std::string& message) {
  dos::TextStream errors(STDERR_FILENO);
  errors.put_line(std::string(tool) + ": " + message);
  return status;
}

}  // namespace tools
