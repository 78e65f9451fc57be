/*
 * Checks device_of against two tables, one of names that must give a device and one of near misses
 * that must give kNone.
 */
#include "common/device_name.h"

#include <gtest/gtest.h>

namespace {

using tools::Device;
using tools::device_of;

TEST(DeviceName, DevicesInEveryForm) {
  struct Case {
    const char* name;
    Device device;
  };
  const Case cases[] = {
      {"nul", Device::kNul},      {"NUL", Device::kNul},      {"Nul:", Device::kNul},
      {"nul.txt", Device::kNul},  {"NUL.", Device::kNul},     {"c:\\dl\\nul", Device::kNul},
      {"c:nul", Device::kNul},    {"d:/x/nul.zip", Device::kNul},
      {"con", Device::kCon},      {"CON:", Device::kCon},     {"con.log", Device::kCon},
      {"prn", Device::kOther},    {"AUX", Device::kOther},    {"com1", Device::kOther},
      {"COM4:", Device::kOther},  {"lpt1", Device::kOther},   {"LPT3.txt", Device::kOther},
  };
  // The name is streamed so that a failure tells which row broke.
  for (const Case& c : cases) EXPECT_EQ(device_of(c.name), c.device) << c.name;
}

TEST(DeviceName, OtherNamesAreFiles) {
  // "com0" and "com5" lie just outside COM1 to COM4, and "c:\nul\x.txt" is a file because only the
  // last part counts.
  const char* names[] = {"", "nulx", "anul", "nu", "com5", "com0", "lpt4", "con1", "c:\\nul\\x.txt",
                         "cmt.txt", "c:\\dl\\foo.zip", "comments", "null"};
  for (const char* name : names) EXPECT_EQ(device_of(name), Device::kNone) << name;
}

}  // namespace
