// The drive table: drive letters to host directories, read from
// ZELVO_DRIVES and checked before any program of the project uses it.
#pragma once

#include <map>
#include <string>

namespace dos {

// The example that every message about the drive table shows.
inline constexpr const char* kDriveTableForm =
    "LETTER=/host/directory items separated by ';', as in ZELVO_DRIVES='C=/;D=/srv/bbs/files'";

struct DriveTable {
  std::map<char, std::string> drives;  // upper-case letters to host directories
  // Empty when the table is usable; else why not, as a sentence that names
  // ZELVO_DRIVES, the part that is wrong and the form expected. Then drives
  // is empty.
  std::string problem;
};

// Reads a ZELVO_DRIVES value such as "C=/;D=/srv/bbs/files". Without one
// (null), C: is the host root "/". Each item is a letter (either case), "="
// and an absolute host directory that exists; items are separated by ";"
// (empty items, such as a trailing ";", are allowed). Refused, with the
// first problem found: no item at all, a blank before an item or around its
// "=", anything but one letter before the "=" (such as "D:"), an empty or
// relative directory, items joined by ":" instead of ";", a letter given
// twice, and a directory that does not exist or is no directory. A blank
// inside a directory's name is part of it.
DriveTable read_drive_table(const char* zelvo_drives);

}  // namespace dos
