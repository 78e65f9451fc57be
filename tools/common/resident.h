// An archiver that stays for a whole run of zelvo: started once with
// kResidentSwitch and a socket, it takes one archive after another there and
// treats each exactly as a program started for it alone would, its words,
// standard streams, descriptors and variables as the request gives them.
//
// A request is one message on the (sequenced-packet) socket: the program's
// words, each ending in a zero byte, an empty word, then the variables of
// kHandedVariables that are set, "NAME=VALUE" each ending in a zero byte;
// descriptors go along, standard input, output and error first, and a
// variable whose value is "@N" names the Nth of them (from 0). The reply is
// the exit status, as four bytes, once every descriptor that the work
// opened or was given is closed again. A socket closed by zelvo ends the
// program.
#pragma once

#include <cstddef>

namespace tools {

inline constexpr const char* kResidentSwitch = "--zelvo-resident";
// At most so many bytes make a request.
inline constexpr std::size_t kMostRequestBytes = 16384;

// When argv is "PROGRAM --zelvo-resident SOCKET", serves requests on that
// descriptor with run (the program's main for one archive) until zelvo
// closes it, and gives the status to end with (0); else -1, having done
// nothing.
int serve_if_resident(int argc, char** argv, int (*run)(int argc, char** argv));

}  // namespace tools
