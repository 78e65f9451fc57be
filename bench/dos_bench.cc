// In-process benchmarks of the DOS layer's services that the walk leans on:
// a whole search of a directory of 100,000 files, and the services that
// resolve a path eight directories deep. The trees are made once in a
// temporary directory and removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dos/host.h"
#include "dos/names.h"
#include "tree.h"

namespace {

constexpr unsigned kWideFiles = 100'000;
constexpr unsigned kFileMask = dos::ATTR_READONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE;

std::string g_root;  // the temporary tree: wide/ and deep/

// A chain of eight directories, 8.3 names and long ones in turn, with an
// 8.3 file and a long-named file at the bottom. Returns the DOS path of the
// bottom directory.
std::string make_deep_chain(const std::string& root) {
  std::string host = root;
  std::string dos_path = "C:";
  for (int level = 0; level < 8; ++level) {
    char name[32];
    if (level % 2 == 0) std::snprintf(name, sizeof name, "lvl%d", level);
    else std::snprintf(name, sizeof name, "Level %d long name", level);
    host += "/";
    host += name;
    mkdir(host.c_str(), 0755);
    char alias[16];
    if (level % 2 == 0) std::snprintf(alias, sizeof alias, "LVL%d", level);
    else std::snprintf(alias, sizeof alias, "LEVEL%d~1", level);
    dos_path += "\\";
    dos_path += alias;
  }
  for (const char* name : {"file.txt", "Long file name.text"}) {
    int fd = open((host + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  return dos_path;
}

std::string g_deep;  // DOS path of the bottom of the chain

std::unique_ptr<dos::HostServices> services() {
  return std::make_unique<dos::HostServices>(std::map<char, std::string>{{'C', g_root}}, "/");
}

// Every entry of the wide directory, the way the walk's file search goes
// through a directory. The name table is cached after the first pass.
void BM_SearchWideDirectory(benchmark::State& state) {
  auto dos = services();
  std::uint64_t found = 0;
  for (auto _ : state) {
    dos::FindRecord record;
    for (int r = dos->find_first("C:\\WIDE\\D0000\\*.*", kFileMask, record); r == 0; r = dos->find_next(record))
      ++found;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(found));
  state.counters["listings"] = static_cast<double>(dos->directory_listings());
}
BENCHMARK(BM_SearchWideDirectory)->Unit(benchmark::kMillisecond);

// The same search once the layer has read every entry's attributes, as the
// walk's second search of a directory finds them: each entry is stat'ed,
// and its extended attribute is not read again while its change time stays.
void BM_SearchWideDirectoryAgain(benchmark::State& state) {
  auto dos = services();
  dos::FindRecord record;
  for (int r = dos->find_first("C:\\WIDE\\D0000\\*.*", kFileMask, record); r == 0; r = dos->find_next(record)) {
  }
  std::uint64_t found = 0;
  for (auto _ : state) {
    for (int r = dos->find_first("C:\\WIDE\\D0000\\*.*", kFileMask, record); r == 0; r = dos->find_next(record))
      ++found;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(found));
}
BENCHMARK(BM_SearchWideDirectoryAgain)->Unit(benchmark::kMillisecond);

// The floor of a search: the least that a listing and the entries' status
// cost on the host, readdir and fstatat over the same directory.
void BM_FloorWideDirectory(benchmark::State& state) {
  const std::string dir = g_root + "/wide/d0000";
  std::uint64_t found = 0;
  for (auto _ : state) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      state.SkipWithError("cannot list the wide directory");
      return;
    }
    while (dirent* e = readdir(d)) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++found;
    }
    closedir(d);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(found));
}
BENCHMARK(BM_FloorWideDirectory)->Unit(benchmark::kMillisecond);

// Resolving one all-lower-case path inside the wide directory with a fresh
// layer each time, so nothing is cached: it must not list the directory.
void BM_ResolveInWideDirectoryUncached(benchmark::State& state) {
  std::uint64_t listings = 0;
  for (auto _ : state) {
    auto dos = services();
    unsigned attributes = 0;
    benchmark::DoNotOptimize(dos->get_attributes("c:\\wide\\d0000\\f0050000.txt", attributes));
    listings += dos->directory_listings();
  }
  state.counters["listings"] = static_cast<double>(listings);
}
BENCHMARK(BM_ResolveInWideDirectoryUncached)->Unit(benchmark::kMicrosecond);

// Listing the wide directory and giving its names their DOS names: what a
// search costs the first time it meets the directory.
void BM_ListWideDirectory(benchmark::State& state) {
  for (auto _ : state) {
    auto dos = services();
    dos::FindRecord record;
    benchmark::DoNotOptimize(dos->find_first("C:\\WIDE\\D0000\\*.*", kFileMask, record));
  }
  state.SetItemsProcessed(state.iterations() * kWideFiles);
}
BENCHMARK(BM_ListWideDirectory)->Unit(benchmark::kMillisecond);

// DOS names for 100,000 host names in memory, no file system: one stem of
// long names (as the wide directory has), and 1,000 stems that share their
// first three characters, 100 names each, so that their aliases overflow
// into spaces that many stems share.
void BM_NameTable(benchmark::State& state, bool shared_prefixes) {
  std::vector<dos::HostEntry> hosts;
  char name[48];
  for (unsigned i = 0; i < kWideFiles; ++i) {
    if (shared_prefixes) {
      const unsigned s = i / 100;
      std::snprintf(name, sizeof name, "abc%c%c%c item %u.text", 'a' + s / 100, 'a' + s / 10 % 10, 'a' + s % 10,
                    i % 100);
    } else {
      std::snprintf(name, sizeof name, "Notes about item %u.text", i);
    }
    hosts.push_back({name, dos::EntryKind::kFile});
  }
  for (auto _ : state) benchmark::DoNotOptimize(dos::NameTable(hosts).entries().size());
  state.SetItemsProcessed(state.iterations() * kWideFiles);
}
BENCHMARK_CAPTURE(BM_NameTable, one_stem, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NameTable, shared_prefixes, true)->Unit(benchmark::kMillisecond);

// One exact file of the wide directory by its 8.3 name and by its alias,
// the way the per-file procedure looks up each file the walk found.
void BM_FindOneInWideDirectory(benchmark::State& state, const char* path) {
  auto dos = services();
  for (auto _ : state) {
    dos::FindRecord record;
    benchmark::DoNotOptimize(dos->find_first(path, kFileMask, record));
  }
}
BENCHMARK_CAPTURE(BM_FindOneInWideDirectory, short_name, "C:\\WIDE\\D0000\\F0050000.TXT");
BENCHMARK_CAPTURE(BM_FindOneInWideDirectory, alias, "C:\\WIDE\\D0000\\NOTESA~1.TEX");

void BM_FullPathDeep(benchmark::State& state, const char* file) {
  auto dos = services();
  const std::string path = g_deep + "\\" + file;
  char out[256];
  for (auto _ : state) benchmark::DoNotOptimize(dos->full_path(out, path.c_str(), sizeof out));
}
BENCHMARK_CAPTURE(BM_FullPathDeep, short_name, "FILE.TXT");
BENCHMARK_CAPTURE(BM_FullPathDeep, alias, "LONGFI~1.TEX");

void BM_GetAttributesDeep(benchmark::State& state, const char* file) {
  auto dos = services();
  const std::string path = g_deep + "\\" + file;
  unsigned attributes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dos->get_attributes(path.c_str(), attributes));
}
BENCHMARK_CAPTURE(BM_GetAttributesDeep, short_name, "FILE.TXT");
BENCHMARK_CAPTURE(BM_GetAttributesDeep, alias, "LONGFI~1.TEX");

// Open, read two bytes, close: the archive check of one deep file.
void BM_ReadHeadDeep(benchmark::State& state, const char* file) {
  auto dos = services();
  const std::string path = g_deep + "\\" + file;
  for (auto _ : state) {
    unsigned char head[2];
    dos::Handle h = dos->open(path.c_str(), "rb");
    benchmark::DoNotOptimize(dos->read(h, head, sizeof head));
    dos->close(h);
  }
}
BENCHMARK_CAPTURE(BM_ReadHeadDeep, short_name, "FILE.TXT");
BENCHMARK_CAPTURE(BM_ReadHeadDeep, alias, "LONGFI~1.TEX");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_root = bench::make_temp_dir("zelvo-dos-bench");
  bench::make_tree(g_root + "/wide", kWideFiles, kWideFiles, 1);
  mkdir((g_root + "/deep").c_str(), 0755);
  g_deep = make_deep_chain(g_root + "/deep");
  g_deep.insert(2, "\\DEEP");
  // The layer does not keep a listing of a directory changed in the last
  // 100 ms (its time stamp might not show a later change yet); wait, so the
  // searches see the settled tree they would see in a real walk.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::remove_tree(g_root);
  return 0;
}
