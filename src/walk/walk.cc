#include "walk/walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/comment_one_file.h"

namespace walk {

namespace {

constexpr std::size_t kEntryPathSize = 256;
constexpr std::size_t kFullPathLimit = 80;
constexpr unsigned kDirectoryMask = dos::ATTR_DIRECTORY;
constexpr unsigned kFileMask = dos::ATTR_READONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE;
// Room for a backslash, an 8.3 name and the terminating zero.
constexpr std::size_t kJoinRoom = 14;

void lower_case(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

// "c:\" as a root is walked as "c:", so that joining a backslash and a name
// gives "c:\name" and no doubled backslash.
void drop_root_backslash(char* path) {
  std::size_t length = std::strlen(path);
  if (length == 3 && path[1] == ':' && path[2] == '\\') path[2] = '\0';
}

}  // namespace

int process_dir_list(run::Job& job) {
  run::PathQueue& list = *job.program.options.dir_list;
  char entry_path[kEntryPathSize];
  while (!run::queue_is_empty(list)) {
    std::string entry = *run::queue_pop(list);
    if (!job.dos.full_path(entry_path, entry.c_str(), kFullPathLimit)) {
      lower_case(entry.data());
      job.program.console.cprintln("\3RNot processing \3M%s\3R, its full path can't be formed.", entry.c_str());
      continue;
    }
    lower_case(entry_path);
    if (is_directory(job, entry_path)) {
      drop_root_backslash(entry_path);
      walk_directory(job, entry_path);
    } else {
      job.program.console.cprintln("\3RNot processing \3M%s\3R, isn't a directory.", entry_path);
    }
  }
  run::queue_clear(list);
  return job.failures.failed() > 0 ? run::STATUS_ARCHIVER_FAILED : run::STATUS_DONE;
}

bool is_directory(run::Job& job, const char* path) {
  dos::FindRecord record;
  if (job.dos.find_first(path, kDirectoryMask, record) != 0) return false;
  return (record.attrib & dos::ATTR_DIRECTORY) != 0;
}

void walk_directory(run::Job& job, const char* path) {
  const std::size_t length = std::strlen(path);
  const std::size_t size = length + kJoinRoom;
  std::vector<char> buffer(size);
  dos::FindRecord record;
  // The buffer holds the path and a backslash throughout; each search writes
  // "*.*" after them, each entry found its name ("%s\\*.*", "%s\\%s").
  std::memcpy(buffer.data(), path, length);
  buffer[length] = '\\';
  char* const tail = buffer.data() + length + 1;
  const std::size_t tail_room = size - length - 1;

  auto search = [&](unsigned mask, auto&& visit) {
    std::memcpy(tail, "*.*", 4);
    int found = job.dos.find_first(buffer.data(), mask, record);
    for (; found == 0; found = job.dos.find_next(record)) {
      if (record.name[0] == '.') continue;
      std::size_t name_length = strnlen(record.name, sizeof record.name - 1);
      std::memcpy(tail, record.name, std::min(name_length, tail_room - 1));
      tail[std::min(name_length, tail_room - 1)] = '\0';
      lower_case(tail);
      visit();
    }
    return found;
  };

  if (job.program.options.flags & run::OPT_SUBDIRS)
    search(kDirectoryMask, [&] {
      if (record.attrib & dos::ATTR_DIRECTORY) walk_directory(job, buffer.data());
    });
  const int ended = search(kFileMask, [&] { archive::comment_one_file(job, buffer.data()); });
  // The screen says nothing of a directory that cannot be read, as the DOS
  // program does; standard error names it, so no subtree goes unsaid.
  if (ended == dos::FIND_ACCESS_DENIED) job.failures.directory_unreadable(path, std::strerror(record.host_error));
}

}  // namespace walk
