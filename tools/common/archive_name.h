// The archive an archiver is given, named by a DOS path.
#pragma once

#include <string>

#include "dos/host.h"

namespace tools {

// The host path of the archive that name stands for, in host; empty on
// success, else why it cannot be changed: it cannot be found, or it is
// read-only (refused whoever asks, as DOS refuses writing to it).
std::string find_writable_archive(dos::HostServices& services, const char* name, std::string& host);

}  // namespace tools
