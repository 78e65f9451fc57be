#include "archive/comment_one_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <unistd.h>

#include "archive/archive.h"
#include "dos/termination.h"
#include "dos/text_stream.h"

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

// A path as a message names it when its command is too long: past 100
// characters, its first 40 and its last 57 with "..." between, so that a
// deep tree gives one readable line.
std::string shortened(const char* path) {
  const std::string_view whole(path);
  if (whole.size() <= 100) return std::string(whole);
  return std::string(whole.substr(0, 40)) + "..." + std::string(whole.substr(whole.size() - 57));
}

// What a command that ran and did not succeed is said to have done.
std::string failure(int status) {
  if (status > 255) return "the archiver command was ended by signal " + std::to_string(status - 256);
  return "the archiver command failed (status " + std::to_string(status) + ")";
}

// How a file is tried: now, passed over for later when another process
// holds it; or for the last time, waiting for its lock until deadline.
struct Attempt {
  bool last = false;
  dos::LockClock::time_point deadline{};
  bool announced = false;  // its /M line is on the screen already
  bool again = false;      // passed over before
  // Whether the run needs to know if the archiver changed the file: for the
  // closing counts, or for an archive attribute that is clear.
  bool watch_changes = false;
};

enum class Outcome {
  kDone,        // treated, or said not to be
  kHeld,        // passed over before anything was run: its lock or a lease
  kArchiverHeld,  // the archiver found it in use: nothing changed
  kInFlight,      // its archiver runs while the walk goes on
};

// The archiver command for an archive, its /M line shown first; nothing
// when it is not to be run (said and counted).
std::optional<std::string> archiver_command(run::Job& job, ArchiveType type, const char* path, const Attempt& attempt) {
  console::Console& console = job.program.console;
  const char* comment_file = job.program.options.comment_file;
  if ((job.program.options.flags & run::OPT_MONITOR) && !attempt.announced)
    console.cprintln("\3BCommenting file\3b: \3C%s \3d(\3BArchive type: \3c%s\3d)", path,
                     ArchiverTable.type_name[type]);
  // A comment file too long for ARJ alone, as the set-up found it: said
  // once, and each ARJ archive counted, none run.
  if (type == ARCHIVE_ARJ && !job.program.arj_refuses_comment.empty()) {
    job.failures.count_archive();
    job.failures.archive_failed_for_run(job.program.arj_refuses_comment);
    return std::nullopt;
  }
  char command[kCommandSize];
  if (!build_archiver_command(type, path, comment_file, command, sizeof command)) {
    job.failures.count_archive();
    job.failures.archive_failed(shortened(path).c_str(), too_long(archiver_command_length(type, path, comment_file)));
    return std::nullopt;
  }
  return std::string(command);
}

// What the archiver's run for an archive came to, counted and said, after
// what it wrote on standard error (errors, when it was kept). kArchiverHeld,
// with nothing counted or said, when the archiver found the archive in use
// and the run will try it again.
Outcome archiver_ran(run::Job& job, dos::FileInHand& file, const char* path, const Attempt& attempt,
                     const dos::CommandResult& result, const std::string& command, const std::string& errors) {
  if (!errors.empty() && !job.program.console.error_bytes(errors)) {
    dos::TextStream straight(STDERR_FILENO);
    straight.put_raw(errors);
  }
  if (!attempt.last && file.in_use_elsewhere()) return Outcome::kArchiverHeld;
  job.failures.count_archive();
  switch (result.outcome) {
    case dos::CommandResult::kRan:
      if (result.status != 0) job.failures.archive_failed(path, failure(result.status));
      else if (!job.program.long_options.dry_run)
        job.failures.archive_done(!attempt.watch_changes || file.changed_by_archiver());
      else if (file.would_change()) job.failures.archive_done(*file.would_change());
      break;
    case dos::CommandResult::kTooLong:
      job.failures.archive_failed(shortened(path).c_str(), too_long(command.size()));
      break;
    case dos::CommandResult::kNoInterpreter:
    case dos::CommandResult::kCannotStart:
      job.failures.archive_failed_for_run(result.reason);
      break;
  }
  return Outcome::kDone;
}

// The file in hand as its archiver is about to run.
void before_run(run::Job& job, dos::FileInHand& file, const Attempt& attempt) {
  // The log has every line shown so far before the archiver adds its own.
  job.program.console.flush_copy();
  file.will_try_again(!attempt.last);
  file.before_archiver(attempt.watch_changes);
}

// Runs the archiver on an archive to its end and counts it; when its
// command does not run or fails, says so on standard error. kArchiverHeld,
// with nothing counted or said, when the archiver found the archive in use
// and the run will try it again.
Outcome run_archiver(run::Job& job, dos::FileInHand& file, ArchiveType type, const char* path,
                     const Attempt& attempt) {
  const std::optional<std::string> command = archiver_command(job, type, path, attempt);
  if (!command) return Outcome::kDone;
  before_run(job, file, attempt);
  // What it writes on standard error keeps its place among what is held.
  std::string errors;
  const dos::CommandResult result = job.program.console.holding()
                                        ? job.commands.run_command_keeping_errors(command->c_str(), errors)
                                        : job.commands.run_command(command->c_str());
  return archiver_ran(job, file, path, attempt, result, *command, errors);
}

// What follows an archiver's run (or its absence, outcome kDone): the
// archive attribute of a file that it wrote, the put-back, and the lock let
// go of a file passed over for now. failed_before: the files not done
// before the run.
Outcome after_archiver(run::Job& job, const char* path, dos::FileInHand& file, bool archive, bool clear,
                       bool archive_bit_clear, unsigned failed_before, Outcome outcome) {
  // A file that the archiver wrote gets the archive attribute, as DOS
  // gives it; under /R what was saved goes back exactly instead.
  if (archive && outcome == Outcome::kDone && !clear && archive_bit_clear && job.failures.failed() == failed_before &&
      file.changed_by_archiver())
    if (std::string failed = file.mark_written(); !failed.empty()) job.failures.file_failed(path, failed, true, false);
  // A put-back that fails is said, and the file counts as not done, once
  // (an archive passed over for now counts here, as it is not tried again).
  if (std::string failed = file.put_back(); !failed.empty()) {
    if (outcome != Outcome::kDone) job.failures.count_archive();
    job.failures.file_failed(path, failed, archive, job.failures.failed() != failed_before);
    return Outcome::kDone;
  }
  if (outcome != Outcome::kDone) file.let_go();
  return outcome;
}

// An archive in flight (the index-th): waited for, and finished as a run to
// its end would have been, what it shows in its place. One that the
// archiver found in use is passed over for now.
void finish_in_flight_entry(run::Job& job, std::size_t index) {
  run::InFlight& in_flight = job.in_flight;
  run::InFlight::Entry entry = std::move(in_flight.entries[index]);
  in_flight.entries.erase(in_flight.entries.begin() + static_cast<std::ptrdiff_t>(index));
  console::Console& console = job.program.console;
  console.begin_place(entry.place);
  std::string errors;
  const dos::CommandResult result = job.commands.finish_command(entry.ticket, errors);
  const Attempt attempt{false, {}, true, false, entry.watch_changes};
  const unsigned failed_before = job.failures.failed();
  Outcome outcome = archiver_ran(job, *entry.file, entry.path.c_str(), attempt, result, entry.command, errors);
  outcome = after_archiver(job, entry.path.c_str(), *entry.file, true, entry.clear, entry.archive_bit_clear,
                           failed_before, outcome);
  if (outcome == Outcome::kDone) {
    entry.file.reset();
    console.fill_place(entry.place);
    return;
  }
  console.end_place(entry.place);
  job.passed_over.entries.push_back(
      run::PassedOver::Entry{std::move(entry.path), std::move(entry.file), entry.place, true, false});
}

// Finishes the archive in flight whose archiver ends first: the others
// go on meanwhile, and each shows what it shows in its own place.
void finish_first_to_end(run::Job& job) {
  std::vector<std::uint64_t> tickets;
  for (const run::InFlight::Entry& entry : job.in_flight.entries) tickets.push_back(entry.ticket);
  const std::uint64_t first = job.commands.first_to_end(tickets);
  const auto at = std::find(tickets.begin(), tickets.end(), first);
  finish_in_flight_entry(job, at == tickets.end() ? 0 : static_cast<std::size_t>(at - tickets.begin()));
}

// Finishes every archive in flight, and lets the signals that end a run
// take effect again.
void finish_in_flight(run::Job& job) {
  while (!job.in_flight.entries.empty()) finish_first_to_end(job);
  job.in_flight.defer.reset();
}

// The guard passes the file over: said on the screen, counted, and in a
// dry run said on standard error too.
void guard_passes_over(run::Job& job, const char* path, unsigned attributes) {
  report_guarded(job.program.console, path, attributes);
  job.failures.guarded();
  if (!job.program.long_options.dry_run) return;
  std::string bits;
  if (attributes & dos::ATTR_READONLY) bits += " read-only";
  if (attributes & dos::ATTR_HIDDEN) bits += " hidden";
  if (attributes & dos::ATTR_SYSTEM) bits += " system";
  job.failures.would(path, "would be passed over by the guard (" + bits.substr(1) + "); /R treats it");
}

// A dry run, for the locked file in hand: what the run would do with it,
// said on standard error and counted as the run would count it; the
// archiver, when it is ours, checks and writes nothing.
void say_what_would_be_done(run::Job& job, const char* path, dos::FileInHand& file, ArchiveType type, bool clear) {
  if (type == ARCHIVE_NONE) {
    job.failures.would(path, clear ? "not an archive: its attributes would be cleared and put back, nothing run"
                                   : "not an archive: nothing would be run for it");
    return;
  }
  if (std::string users = job.commands.users_interpreter(); !users.empty()) {
    job.failures.would(path, "would be handed to the archiver through COMSPEC's interpreter " + users +
                                 ", which a dry run does not run");
    return;
  }
  file.only_check(true);
  const unsigned failed_before = job.failures.failed();
  run_archiver(job, file, type, path, Attempt{true, {}, false, false});
  if (job.failures.failed() != failed_before) return;  // said as the run would say it
  const std::optional<bool> would = file.would_change();
  if (!would) {
    job.failures.archive_failed(path, "the archiver did not say what it would do");
  } else if (*would) {
    job.failures.would(path, clear ? "would be commented, its attributes cleared and put back" : "would be commented");
  } else {
    job.failures.would(path, "comment already the one asked for: it would be left as it is");
  }
}

// Treats the file in hand from its lock on, or passes it over for now
// (nothing changed, shown of it or counted) when another process holds it
// and this is not the last attempt; then its lock is let go.
// attributes: the file's as its first look found them (passed over by the
// guard then, it is not here), or nothing for a file tried again, which is
// looked at anew.
Outcome treat_locked(run::Job& job, const char* path, dos::FileInHand& file, ArchiveType type,
                     const Attempt& attempt, std::optional<unsigned> found_attributes,
                     std::unique_ptr<dos::FileInHand>* owner = nullptr) {
  const std::uint8_t flags = job.program.options.flags;
  unsigned attributes = found_attributes ? *found_attributes : file.attributes();
  auto guarded = [&] {
    if ((attributes & kGuarded) == 0 || (flags & run::OPT_ATTRIB_FILES) != 0) return false;
    guard_passes_over(job, path, attributes);
    return true;
  };
  // The archive's lock is held from here until what was changed is put
  // back, and its archiver takes it over. A run that held it before may
  // have changed the file, or put another in its place: the file is looked
  // at again, as the walk would look at it.
  if (type != ARCHIVE_NONE) {
    bool replaced = false;
    if (std::string locked = file.lock(replaced, attempt.deadline); !locked.empty()) {
      if (locked == dos::kLockedElsewhere && !attempt.last) return Outcome::kHeld;
      job.failures.count_archive();
      job.failures.file_failed(path, locked, true);
      return Outcome::kDone;
    }
    attributes = file.attributes();
    if (guarded()) return Outcome::kDone;
    // Tried again later, it may have been rewritten meanwhile.
    if (replaced || attempt.again) type = identify_archive(file);
  }
  const bool archive = type != ARCHIVE_NONE;
  const bool clear = (attributes & kGuarded) != 0;
  const bool keep_time = (flags & run::OPT_PRESERVE_TIME) != 0;
  if (job.program.long_options.dry_run) {
    say_what_would_be_done(job, path, file, type, clear);
    return Outcome::kDone;
  }
  if (!archive && !clear && !keep_time) return Outcome::kDone;
  // An archive that is not commented counts among the archives tried.
  auto not_done = [&](const std::string& failed) {
    if (archive) job.failures.count_archive();
    job.failures.file_failed(path, failed, archive);
  };
  // Nothing is changed in a directory that has been moved out of the tree.
  if (std::string moved = file.in_place(); !moved.empty()) {
    not_done(moved + "; nothing was changed");
    return Outcome::kDone;
  }

  // From the first change to the file until it is put back, a run stopped
  // from the terminal or by the system finishes this file first.
  // Side by side, one holder for all the files in flight.
  const bool side_by_side = job.in_flight.most > 1;
  std::optional<dos::DeferTermination> defer;
  if ((clear || keep_time) && side_by_side && !job.in_flight.defer)
    job.in_flight.defer = std::make_unique<dos::DeferTermination>();
  else if ((clear || keep_time) && !job.in_flight.defer)
    defer.emplace();
  if (clear)
    if (std::string failed = file.clear_attributes(); !failed.empty()) {
      not_done(failed);
      return Outcome::kDone;
    }
  if (keep_time) file.keep_time();

  unsigned failed_before = job.failures.failed();
  const bool archive_bit_clear = (attributes & dos::ATTR_ARCHIVE) == 0;
  Attempt watched = attempt;
  watched.watch_changes = archive_bit_clear || job.program.long_options.summary || (flags & run::OPT_MONITOR) != 0;
  Outcome outcome = Outcome::kDone;
  if (archive && owner != nullptr && side_by_side && !attempt.last) {
    // Its archiver runs while the walk goes on, when the runner can have it
    // run beside others; it is finished in the walk's order.
    if (const std::optional<std::string> command = archiver_command(job, type, path, watched)) {
      before_run(job, file, watched);
      while (job.in_flight.entries.size() >= job.in_flight.most) finish_first_to_end(job);
      // What those finished said is theirs, not this file's.
      failed_before = job.failures.failed();
      dos::CommandRunner::Started started = job.commands.start_command(command->c_str());
      if (started.ticket) {
        const std::size_t place = job.program.console.keep_place();
        job.in_flight.entries.push_back(run::InFlight::Entry{path, std::move(*owner), place, *started.ticket, *command,
                                                              clear, archive_bit_clear, watched.watch_changes});
        return Outcome::kInFlight;
      }
      outcome = archiver_ran(job, file, path, watched, started.done, *command, started.errors);
    }
  } else if (archive) {
    outcome = run_archiver(job, file, type, path, watched);
  }
  return after_archiver(job, path, file, archive, clear, archive_bit_clear, failed_before, outcome);
}

// A file passed over for now, tried again: what it shows goes to its place,
// and true once it is done with.
bool try_again(run::Job& job, run::PassedOver::Entry& entry, const Attempt& attempt) {
  console::Console& console = job.program.console;
  console.begin_place(entry.place);
  Attempt again = attempt;
  again.announced = entry.announced;
  again.again = true;
  // Only archives are passed over; which kind is told again once the lock
  // is held (again), so any kind stands here.
  const Outcome outcome = treat_locked(job, entry.path.c_str(), *entry.file, ARCHIVE_ZIP, again, std::nullopt);
  if (outcome == Outcome::kDone) {
    entry.file.reset();
    console.fill_place(entry.place);
    return true;
  }
  console.end_place(entry.place);
  entry.announced = entry.announced || outcome == Outcome::kArchiverHeld;
  entry.cheap = outcome == Outcome::kHeld;
  return false;
}

// Tries the files passed over again, in the walk's order, until the run's
// deadline for waiting (one try each once it is spent): each waits for
// its lock until then, and those that the archiver found in use are tried
// in rounds with pauses between. What each shows goes to its place.
void try_passed_over_again(run::Job& job) {
  run::PassedOver& later = job.passed_over;
  const dos::LockClock::time_point began = dos::LockClock::now();
  const dos::LockClock::time_point deadline =
      began + std::chrono::duration_cast<dos::LockClock::duration>(later.wait_left);
  std::chrono::milliseconds pause{50};
  constexpr std::chrono::milliseconds kLongestPause{500};
  for (bool last = false; !later.entries.empty();) {
    last = last || dos::LockClock::now() >= deadline;
    for (auto it = later.entries.begin(); it != later.entries.end();)
      it = try_again(job, *it, Attempt{last, deadline}) ? later.entries.erase(it) : it + 1;
    if (last) break;
    const dos::LockClock::time_point now = dos::LockClock::now();
    if (now < deadline) std::this_thread::sleep_for(std::min<dos::LockClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
  const auto spent = dos::LockClock::now() - began;
  later.wait_left = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds{0}, later.wait_left - spent);
}

// Held output that grows past this, or files passed over past that many,
// are let out: the files passed over so far are tried for the last time
// then, within what is left of the run's deadline.
constexpr std::size_t kMostHeld = std::size_t{4} << 20;
constexpr std::size_t kMostPassedOver = 256;

// The files passed over so far, from the first, tried once more without
// waiting, up to the first that is still held; only those held before any
// archiver ran, which cost a few calls to try.
void try_first_again(run::Job& job) {
  run::PassedOver& later = job.passed_over;
  while (!later.entries.empty() && later.entries.front().cheap && try_again(job, later.entries.front(), Attempt{}))
    later.entries.pop_front();
}

}  // namespace

namespace {

void treat_file(run::Job& job, const char* path) {
  run::PassedOver& later = job.passed_over;
  if (!later.entries.empty()) try_first_again(job);
  // A file that the walk reaches twice waits for its earlier visit to end.
  run::InFlight& in_flight = job.in_flight;
  for (std::size_t i = 0; i < in_flight.entries.size(); ++i)
    if (in_flight.entries[i].path == path) {
      finish_in_flight_entry(job, i);
      break;
    }
  // A file that there is nothing to do with is told from a glance at what
  // the walk has just found, without taking it: no archive, no bit to
  // clear, no time to keep (and no dry run, which says so of each file).
  const std::uint8_t flags = job.program.options.flags;
  std::optional<ArchiveType> glanced_type;
  if (!job.program.long_options.dry_run && (flags & run::OPT_PRESERVE_TIME) == 0) {
    unsigned char head[2] = {0, 0};
    long got = 0;
    if (const std::optional<unsigned> glanced = job.dos.glance_at_presented(path, head, sizeof head, got)) {
      const bool has_guarded_bits = (*glanced & kGuarded) != 0;
      if (has_guarded_bits && (flags & run::OPT_ATTRIB_FILES) == 0) {
        guard_passes_over(job, path, *glanced);
        return;
      }
      glanced_type = identify_head(head, got);
      if (!has_guarded_bits && *glanced_type == ARCHIVE_NONE) return;
    }
  }
  std::string why;
  std::unique_ptr<dos::FileInHand> file = job.dos.take_file(path, why);
  if (!file) {
    // The walk has just found the name; if it is gone now, there is nothing to do.
    if (!why.empty()) job.failures.file_failed(path, why);
    return;
  }
  const unsigned attributes = file->attributes();
  if ((attributes & kGuarded) != 0 && (job.program.options.flags & run::OPT_ATTRIB_FILES) == 0) {
    guard_passes_over(job, path, attributes);
    return;
  }
  // A dry run waits for nothing and tries nothing again.
  const Attempt attempt{job.program.long_options.dry_run, {}, false, false};
  const ArchiveType type = glanced_type ? *glanced_type : identify_archive(*file);
  const Outcome outcome = treat_locked(job, path, *file, type, attempt, attributes, &file);
  if (outcome != Outcome::kDone && outcome != Outcome::kInFlight) {
    const std::size_t place = job.program.console.keep_place();
    later.entries.push_back(run::PassedOver::Entry{path, std::move(file), place, outcome == Outcome::kArchiverHeld,
                                                   outcome == Outcome::kHeld});
  }
  // Each costs a descriptor, and what is shown meanwhile is held: past so
  // many, those passed over so far are tried for the last time now.
  if (later.entries.size() > kMostPassedOver || job.program.console.held_bytes() > kMostHeld)
    try_passed_over_again(job);
}

}  // namespace

void comment_one_file(run::Job& job, const char* path) {
  treat_file(job, path);
  // The signals that end a run are held back only while files are in
  // flight; a run that is being stopped finishes those first, and ends then.
  if (job.in_flight.defer && (job.in_flight.entries.empty() || dos::DeferTermination::one_waits()))
    finish_in_flight(job);
}

void finish_passed_over(run::Job& job) {
  finish_in_flight(job);
  if (!job.passed_over.entries.empty()) try_passed_over_again(job);
  job.in_flight.defer.reset();
}

}  // namespace archive
