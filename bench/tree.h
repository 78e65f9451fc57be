// Benchmark trees: many small files, none of them an archive, in leaf
// directories a fixed number of levels below a root.
#pragma once

#include <string>

namespace bench {

// Makes FILES files under root, at most per_dir in each leaf directory; the
// leaves sit levels directories below root (0: root itself holds the files,
// when one leaf is enough), with the smallest even fan-out that has room for
// them all. Names of directories and files alternate between lower-case 8.3
// names and long names, which the DOS layer gives ~N aliases. Every tenth
// file carries a user.DOSATTRIB value. Returns the fan-out; exits the
// process with a message when the file system refuses.
unsigned make_tree(const std::string& root, unsigned files, unsigned per_dir, unsigned levels);

// Removes root and everything below it.
void remove_tree(const std::string& root);

// A new empty directory under $TMPDIR (else /dev/shm, else /tmp).
std::string make_temp_dir(const char* prefix);

}  // namespace bench
