#include "walk/walk.h"

#include <cstring>
#include <string>
#include <vector>

#include "archive/comment_one_file.h"
#include "dos/names.h"

namespace walk {

namespace {

constexpr std::size_t kEntryPathSize = 256;
constexpr std::size_t kFullPathLimit = 80;
constexpr unsigned kDirectoryMask = dos::ATTR_DIRECTORY;
constexpr unsigned kFileMask = dos::ATTR_READONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM | dos::ATTR_ARCHIVE;

void lower_case(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = dos::lower_char(text[i]);
}

void lower_case(char* text) { lower_case(text, std::strlen(text)); }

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
      job.failures.entry_passed_over();
      continue;
    }
    lower_case(entry_path);
    if (is_directory(job, entry_path)) {
      drop_root_backslash(entry_path);
      walk_directory(job, entry_path);
    } else {
      job.program.console.cprintln("\3RNot processing \3M%s\3R, isn't a directory.", entry_path);
      job.failures.entry_passed_over();
    }
  }
  run::queue_clear(list);
  archive::finish_passed_over(job);
  return job.failures.anything_not_done() ? run::STATUS_ARCHIVER_FAILED : run::STATUS_DONE;
}

bool is_directory(run::Job& job, const char* path) {
  dos::FindRecord record;
  if (job.dos.find_first(path, kDirectoryMask, record) != 0) return false;
  return (record.attrib & dos::ATTR_DIRECTORY) != 0;
}

void walk_directory(run::Job& job, const char* path) {
  // One level of the walk: its search (the subdirectory pass, then the file
  // pass, in the same record so that the first still holds the directory
  // when the second starts) and where its path ends in the buffer.
  struct Level {
    dos::FindRecord record;
    std::size_t length;
    bool files;    // the file pass has begun
    bool started;  // the pass's first search has been made
  };
  const bool subdirectories = (job.program.options.flags & run::OPT_SUBDIRS) != 0;
  // The path of the deepest level and, after a backslash, "*.*" or the name
  // of the entry found: one buffer for the whole walk, so that a deep tree
  // costs its deepest path once. The levels are kept on a list, not on the
  // call stack, so that no depth overflows it.
  std::string buffer(path);
  std::vector<Level> levels;
  levels.push_back(Level{{}, buffer.size(), !subdirectories, false});
  while (!levels.empty()) {
    Level& level = levels.back();
    buffer.resize(level.length);
    buffer.push_back('\\');
    int found;
    if (!level.started) {
      level.started = true;
      buffer += "*.*";
      // The subdirectory pass takes only directories, so the layer need not
      // look at the files, which the file pass looks at in turn.
      found = level.files ? job.dos.find_first(buffer.c_str(), kFileMask, level.record)
                          : job.dos.find_first_directory(buffer.c_str(), kDirectoryMask, level.record);
      buffer.resize(level.length + 1);
    } else {
      found = job.dos.find_next(level.record);
    }
    if (found == 0) {
      if (level.record.name[0] == '.') continue;
      const std::size_t name_length = strnlen(level.record.name, sizeof level.record.name - 1);
      buffer.append(level.record.name, name_length);
      lower_case(buffer.data() + level.length + 1, name_length);
      if (level.files) {
        archive::comment_one_file(job, buffer.c_str());
      } else if (level.record.attrib & dos::ATTR_DIRECTORY) {
        const std::size_t length = buffer.size();
        levels.push_back(Level{{}, length, false, false});
      }
      continue;
    }
    if (!level.files) {
      level.files = true;
      level.started = false;
      continue;
    }
    // The screen says nothing of a directory that cannot be read, as the DOS
    // program does; standard error names it, so no subtree goes unsaid.
    if (found == dos::FIND_ACCESS_DENIED) {
      buffer.resize(level.length);
      job.failures.directory_unreadable(buffer.c_str(), std::strerror(level.record.host_error));
    }
    levels.pop_back();
  }
}

}  // namespace walk
