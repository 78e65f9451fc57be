#include "archive/comment_one_file.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "dos/termination.h"

namespace archive {

namespace {

constexpr unsigned kGuarded = dos::ATTR_READONLY | dos::ATTR_HIDDEN | dos::ATTR_SYSTEM;

void report_guarded(console::Console& console, const char* path, unsigned attributes) {
  console.cprintln("\3mNOT \3Bcommenting file\3b: \3C%s.", path);
  console.cprint("\3B  File has attributes\3b: ");
  if (attributes & dos::ATTR_READONLY) console.cprint("\3cread-only ");
  if (attributes & dos::ATTR_HIDDEN) console.cprint("\3chidden ");
  if (attributes & dos::ATTR_SYSTEM) console.cprint("\3csystem ");
  console.cnewline();
}

std::string too_long(std::size_t length) {
  return "the archiver command is " + std::to_string(length) + " characters long, over the limit of " +
         std::to_string(dos::kMaxCommandText) + "; it was not run";
}

// What a command that ran and did not succeed is said to have done.
std::string failure(int status) {
  if (status > 255) return "the archiver command was ended by signal " + std::to_string(status - 256);
  return "the archiver command failed (status " + std::to_string(status) + ")";
}

// Runs the archiver on an archive and counts it; when its command does not
// run or fails, says so on standard error.
void run_archiver(run::Job& job, ArchiveType type, const char* path) {
  console::Console& console = job.program.console;
  const char* comment_file = job.program.options.comment_file;
  if (job.program.options.flags & run::OPT_MONITOR)
    console.cprintln("\3BCommenting file\3b: \3C%s \3d(\3BArchive type: \3c%s\3d)", path,
                     ArchiverTable.type_name[type]);
  job.failures.count_archive();
  char command[kCommandSize];
  if (!build_archiver_command(type, path, comment_file, command, sizeof command)) {
    job.failures.archive_failed(path, too_long(archiver_command_length(type, path, comment_file)));
    return;
  }
  // The log has every line shown so far before the archiver adds its own.
  console.flush_copy();
  dos::CommandResult result = job.commands.run_command(command);
  switch (result.outcome) {
    case dos::CommandResult::kRan:
      if (result.status != 0) job.failures.archive_failed(path, failure(result.status));
      break;
    case dos::CommandResult::kTooLong:
      job.failures.archive_failed(path, too_long(std::strlen(command)));
      break;
    case dos::CommandResult::kNoInterpreter:
    case dos::CommandResult::kCannotStart:
      job.failures.archive_failed_for_run(result.reason);
      break;
  }
}

}  // namespace

void comment_one_file(run::Job& job, const char* path) {
  dos::Services& dos = job.dos;
  const std::uint8_t flags = job.program.options.flags;

  std::string why;
  std::unique_ptr<dos::FileInHand> file = dos.take_file(path, why);
  if (!file) {
    // The walk has just found the name; if it is gone now, there is nothing to do.
    if (!why.empty()) job.failures.file_failed(path, why);
    return;
  }
  unsigned attributes = file->attributes();
  auto guarded = [&] {
    if ((attributes & kGuarded) == 0 || (flags & run::OPT_ATTRIB_FILES) != 0) return false;
    report_guarded(job.program.console, path, attributes);
    return true;
  };
  if (guarded()) return;
  ArchiveType type = identify_archive(*file);
  // The archive's lock is held from here until what was changed is put
  // back, and its archiver takes it over. A run that held it before may
  // have changed the file, or put another in its place: the file is looked
  // at again, as the walk would look at it.
  if (type != ARCHIVE_NONE) {
    bool replaced = false;
    if (std::string locked = file->lock(replaced); !locked.empty()) {
      job.failures.count_archive();
      job.failures.file_failed(path, locked, true);
      return;
    }
    attributes = file->attributes();
    if (guarded()) return;
    if (replaced) type = identify_archive(*file);
  }
  const bool archive = type != ARCHIVE_NONE;
  const bool clear = (attributes & kGuarded) != 0;
  const bool keep_time = (flags & run::OPT_PRESERVE_TIME) != 0;
  if (!archive && !clear && !keep_time) return;
  // An archive that is not commented counts among the archives tried.
  auto not_done = [&](const std::string& failed) {
    if (archive) job.failures.count_archive();
    job.failures.file_failed(path, failed, archive);
  };
  // Nothing is changed in a directory that has been moved out of the tree.
  if (std::string moved = file->in_place(); !moved.empty()) {
    not_done(moved + "; nothing was changed");
    return;
  }

  // From the first change to the file until it is put back, a run stopped
  // from the terminal or by the system finishes this file first.
  std::optional<dos::DeferTermination> defer;
  if (clear || keep_time) defer.emplace();
  if (clear)
    if (std::string failed = file->clear_attributes(); !failed.empty()) {
      not_done(failed);
      return;
    }
  if (keep_time) file->keep_time();

  const unsigned failed_before = job.failures.failed();
  if (archive) run_archiver(job, type, path);
  // A put-back that fails is said, and the file counts as not done, once.
  if (std::string failed = file->put_back(); !failed.empty())
    job.failures.file_failed(path, failed, archive, job.failures.failed() != failed_before);
}

}  // namespace archive
