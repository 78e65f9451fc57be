/*
 * Builds and removes the directory trees that the benchmarks run on. make_tree works out a
 * fan-out, then fill descends depth first and make_files writes the leaves, sharing one running
 * count of files made, which tells them when to stop. Errors not tolerated on the spot end the
 * process through fail, leaving the partial tree in place.
 */
#include "tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

constexpr char kContent[] = "plain text, not an archive\r\n";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "benchmark tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string dir_name(unsigned i) {
  char name[32];
  if (i % 2 == 0) std::snprintf(name, sizeof name, "d%04u", i);
  else std::snprintf(name, sizeof name, "Directory %u", i);
  return name;
}

// dos_bench.cc looks up f0050000.txt, the result for 50000, so the two must change together.
std::string file_name(unsigned i) {
  char name[48];
  if (i % 2 == 0) std::snprintf(name, sizeof name, "f%07u.txt", i);
  else std::snprintf(name, sizeof name, "Notes about item %u.text", i);
  return name;
}

void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail(path);
}

struct Plan {
  unsigned files;
  unsigned per_dir;
  unsigned levels;
  unsigned fanout;
};

void make_files(const std::string& dir, unsigned count, unsigned& made) {
  for (unsigned i = 0; i < count; ++i) {
    const std::string path = dir + "/" + file_name(i);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(path);
    if (write(fd, kContent, sizeof kContent - 1) != static_cast<ssize_t>(sizeof kContent - 1)) fail(path);
    close(fd);
    // made runs across the whole tree while i restarts in each leaf: with 5 files per leaf, every
    // second leaf gets an attribute. ENOTSUP is let pass, so the tree then simply lacks
    // attributes.
    if (made % 10 == 0 && setxattr(path.c_str(), "user.DOSATTRIB", "0x0", 3, 0) != 0 && errno != ENOTSUP)
      fail(path);
    ++made;
  }
}

// Fills dir at depth level; false once every file is made.
bool fill(const Plan& plan, const std::string& dir, unsigned level, unsigned& made) {
  if (level == plan.levels) {
    // The last leaf takes what is left: 25 files at 10 per leaf give 10, 10 and 5.
    make_files(dir, std::min(plan.per_dir, plan.files - made), made);
    return made < plan.files;
  }
  for (unsigned i = 0; i < plan.fanout; ++i) {
    const std::string sub = dir + "/" + dir_name(i);
    make_dir(sub);
    if (!fill(plan, sub, level + 1, made)) return false;
  }
  return made < plan.files;
}

int remove_one(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

}  // namespace

unsigned make_tree(const std::string& root, unsigned files, unsigned per_dir, unsigned levels) {
  Plan plan{files, std::max(per_dir, 1u), levels, 1};
  const unsigned leaves = (plan.files + plan.per_dir - 1) / plan.per_dir;
  // With zero levels room is always 1, so the search for a fan-out would never end for two or more
  // leaves.
  if (plan.levels == 0 && leaves > 1) plan.levels = 1;
  auto room = [&plan](unsigned fanout) {
    unsigned long long n = 1;
    for (unsigned i = 0; i < plan.levels; ++i) n *= fanout;
    return n;
  };
  while (room(plan.fanout) < leaves) ++plan.fanout;
  make_dir(root);
  unsigned made = 0;
  if (plan.files > 0) fill(plan, root, 0, made);
  return plan.fanout;
}

void remove_tree(const std::string& root) {
  // FTW_DEPTH visits a directory after its contents, as std::remove needs it empty; FTW_PHYS keeps
  // symbolic links from being followed.
  if (nftw(root.c_str(), remove_one, 64, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT) fail(root);
}

std::string make_temp_dir(const char* prefix) {
  std::vector<std::string> bases;
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') bases.emplace_back(t);
  bases.emplace_back("/dev/shm");
  bases.emplace_back("/tmp");
  for (const std::string& base : bases) {
    std::string pattern = base + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) != nullptr) return text.data();
  }
  fail("mkdtemp");
}

}  // namespace bench
