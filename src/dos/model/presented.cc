/*
 * Refuses empty names and those that start with a dot.
 */
#include "dos/presented.h"

namespace dos {

bool rememberable(std::string_view dos_name) { return !dos_name.empty() && dos_name[0] != '.'; }

}  // namespace dos
