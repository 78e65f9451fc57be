// DOS device names: NUL, CON, PRN, AUX, COM1 to COM4, LPT1 to LPT3.
#pragma once

#include <string_view>

namespace tools {

enum class Device { kNone, kNul, kCon, kOther };

// The device that name stands for: a device name in any case, alone or with
// an extension ("nul.txt") or a trailing colon ("NUL:"), and with or without
// a directory before it, as DOS finds devices in every directory.
// kNone for every other name.
Device device_of(std::string_view name);

}  // namespace tools
