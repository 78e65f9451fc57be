// Who runs the tool: asked of the kernel once, as an archiver that stays
// for a whole run of zelvo treats many archives as the same user.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace tools {

inline uid_t runner_uid() {
  static const uid_t uid = geteuid();
  return uid;
}

}  // namespace tools
