// Builds one benchmark tree (see tree.h); with SUBDIRS, also that many
// subdirectories of ten files each beside the files of the root.
//
//   zelvo_make_tree DIR FILES PER_DIR LEVELS [SUBDIRS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tree.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: zelvo_make_tree DIR FILES PER_DIR LEVELS [SUBDIRS]\n");
    return 2;
  }
  const auto number = [](const char* text) { return static_cast<unsigned>(std::strtoul(text, nullptr, 10)); };
  const unsigned files = number(argv[2]);
  const unsigned fanout = bench::make_tree(argv[1], files, number(argv[3]), number(argv[4]));
  const unsigned subdirs = argc == 6 ? number(argv[5]) : 0;
  for (unsigned i = 0; i < subdirs; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/s%02u", i);
    bench::make_tree(std::string(argv[1]) + name, 10, 10, 0);
  }
  std::printf("%s: %u files, fan-out %u, %u more subdirectories\n", argv[1], files, fanout, subdirs);
  return 0;
}
