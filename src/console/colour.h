// The colour codes that message texts carry after a 0x03 byte.
#pragma once

#include <optional>

#include "console/screen.h"

namespace console {

constexpr unsigned char kColourCodeLead = 0x03;

// The attribute that a code character selects, or nothing for a byte that
// is no code (then the colour stays as it was).
std::optional<Attribute> colour_for_code(unsigned char code);

}  // namespace console
