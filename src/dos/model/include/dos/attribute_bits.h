// DOS's file attribute bits, as the find services and the attribute
// services give them.
#pragma once

namespace dos {

enum : unsigned {
  ATTR_READONLY = 0x01,
  ATTR_HIDDEN = 0x02,
  ATTR_SYSTEM = 0x04,
  ATTR_DIRECTORY = 0x10,
  ATTR_ARCHIVE = 0x20,
};

}  // namespace dos
