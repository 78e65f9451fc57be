#include "common/archive_name.h"

#include "common/typed_name.h"

namespace tools {

std::string find_writable_archive(dos::HostServices& services, const char* name, std::string& host) {
  std::optional<std::string> found = services.host_path(name);
  if (!found) return std::string(name) + ": " + why_unresolved(services, name);
  unsigned attributes = 0;
  if (services.get_attributes(name, attributes) && (attributes & dos::ATTR_READONLY) != 0)
    return std::string(name) + " is read-only";
  host = std::move(*found);
  return std::string();
}

}  // namespace tools
