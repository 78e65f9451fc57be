// Names that the tools are given as DOS paths: why one resolves to nothing,
// what a host entry is when it is not a regular file, and a file that the
// user typed, read as typed.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "dos/host.h"

namespace tools {

inline constexpr const char* kCurrentDirectoryUnreadable = "the current directory cannot be read";

// Why services resolve name to nothing, for a message: that the current
// directory cannot be read when name is taken in it, else that there is no
// such file or directory.
std::string why_unresolved(dos::HostServices& services, const char* name);

// What a host entry of this mode is, for a message: "it is a symbolic link",
// "it is a directory", "it is a named pipe", "it is a device", ...
std::string kind_text(mode_t mode);

// fd, opened with the file status flags flags (O_NONBLOCK among them), when
// it is a regular file, then made blocking, with st what fstat says of it;
// else -1, with fd closed and why.
int keep_if_regular(int fd, int flags, struct stat& st, std::string& why);
int keep_if_regular(int fd, int flags, std::string& why);

// Opens a file that the user named (a comment file) for reading, as typed,
// links included, as find -H takes its arguments: the entry that services
// resolve name to, else the host entry that name spells, whatever it is.
// Only a regular file is opened, so nothing blocks on a pipe or reads a
// device. Returns a blocking, close-on-exec descriptor, or -1 with why.
int open_typed_file(dos::HostServices& services, const char* name, std::string& why);

}  // namespace tools
