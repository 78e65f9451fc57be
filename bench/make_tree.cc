// Builds one benchmark tree (see tree.h).
//
//   zelvo_make_tree DIR FILES PER_DIR LEVELS
#include <cstdio>
#include <cstdlib>

#include "tree.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zelvo_make_tree DIR FILES PER_DIR LEVELS\n");
    return 2;
  }
  const auto number = [](const char* text) { return static_cast<unsigned>(std::strtoul(text, nullptr, 10)); };
  const unsigned files = number(argv[2]);
  const unsigned fanout = bench::make_tree(argv[1], files, number(argv[3]), number(argv[4]));
  std::printf("%s: %u files, fan-out %u\n", argv[1], files, fanout);
  return 0;
}
