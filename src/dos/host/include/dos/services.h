// The DOS file and process services, over a Linux file system.
//
// Everything above this layer names files by DOS paths (drive letter, colon,
// backslashes, 8.3 names) and sees DOS attributes and packed time stamps.
// The seam is two small interfaces so that tests of the logic above can
// record or fake what they need; HostServices and HostCommandRunner are the
// real implementations, the only code that calls POSIX for files and
// processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/attribute_bits.h"
#include "dos/file_lock.h"

namespace dos {

// A file's last-written time: DOS's packed local time and date words and,
// when taken from a file, the exact host time they came from, so that
// setting a stamp read from a file restores it to the nanosecond.
struct FileStamp {
  std::uint16_t time = 0;  // bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
  std::uint16_t date = 0;  // bits 15-9 years since 1980, 8-5 month, 4-0 day
  bool has_host_time = false;
  std::int64_t host_seconds = 0;
  std::int64_t host_nanoseconds = 0;
};

struct FindState;  // the layer's own search state

// Why a search reports failure, as DOS numbers its errors.
enum : int {
  FIND_PATH_NOT_FOUND = 3,  // the path does not name a directory
  FIND_ACCESS_DENIED = 5,   // the directory, or entries of it, cannot be read
  FIND_NO_MORE_FILES = 18,  // nothing (more) matches
};

// One search. A record holds its whole state, so searches on many levels
// can be open at once; copying a record shares the state.
struct FindRecord {
  unsigned attrib = 0;  // the entry's DOS attributes
  char name[13] = {};   // its upper-case 8.3 name, zero-terminated
  int host_error = 0;   // with FIND_ACCESS_DENIED, the host's reason (an errno value)
  std::shared_ptr<FindState> state;
};

using Handle = int;
constexpr Handle kNoHandle = -1;

// One file that the per-file procedure treats, from the look that decides
// what to do with it until what was changed is put back: it holds the very
// file open, whatever its name does meanwhile, and keeps what it cleared
// and the time beside it. Commands run while it lives are meant for it.
class FileInHand {
 public:
  virtual ~FileInHand() = default;
  // Its DOS attributes as they are now, read through the descriptor.
  virtual unsigned attributes() = 0;
  // Empty when the directory that holds it is still where the walk reached
  // it, beneath the directory reached as typed; else why not. Asked before
  // anything is changed, so that a directory moved out of the tree is left
  // alone.
  virtual std::string in_place() = 0;
  // Up to count of its first bytes; the number read, or -1.
  virtual long read_head(void* buffer, std::size_t count) = 0;
  // Takes the archive's lock, waiting no longer than deadline (one try when
  // it is past), to hold it until the object goes; commands run meanwhile
  // are handed it.
  // Another run that held the lock may have replaced the file meanwhile:
  // when its name now bears another regular file with no other link (not
  // a link), that file is the one in hand from here on, as if the walk had
  // just presented it, and replaced says so. Asked before anything is
  // changed. Empty string, or why not ("locked by another process").
  virtual std::string lock(bool& replaced, LockClock::time_point deadline) = 0;
  // Saves its attributes and clears them all. Empty string, or why not:
  // then nothing was changed and nothing will be put back.
  virtual std::string clear_attributes() = 0;
  // Saves its last-written time, to be put back; false when it cannot be
  // read.
  virtual bool keep_time() = 0;
  // Puts back the time and then the attributes saved, onto this file or
  // onto the one that an archiver made in its place (which the archiver
  // said and which the name still leads to), and on no other. Empty string
  // when all was put back or nothing had been saved, else why not. Saved
  // state goes with the object either way.
  virtual std::string put_back() = 0;
  // Notes the file as it is right before its archiver runs (when look; a
  // run that need not know does without), and tells afterwards whether the
  // archiver changed it (wrote it, or put a new file in its place), or left
  // it as it was (its comment was the one asked for); true when not looked.
  virtual void before_archiver(bool look) = 0;
  virtual bool changed_by_archiver() = 0;
  // The archiver changed it, and nothing cleared is to go back: the file as
  // it now bears the name gets the archive attribute, as DOS and an SMB
  // server set it on every write (kept in the stored value where it is
  // not the default). Empty string, or why not.
  virtual std::string mark_written() = 0;
  // A dry run: its archiver only checks, and says what it would do.
  virtual void only_check(bool dry_run) = 0;
  // What the archiver last run in a dry run said: would change it (true),
  // leave it as it is (false); nothing when it said neither.
  virtual std::optional<bool> would_change() const = 0;
  // Lets go of the lock, while the file waits to be tried again; lock()
  // takes it again, and the file is then the one in hand once more.
  virtual void let_go() = 0;
  // Whether the run will try this file again when another process has it
  // in use: an archiver of ours run for it then says so (in_use_elsewhere)
  // and changes nothing, instead of failing with a message.
  virtual void will_try_again(bool later) = 0;
  // The archiver last run for it said that another process had it in use,
  // and changed nothing.
  virtual bool in_use_elsewhere() const = 0;
};

// Why a file could not be taken: another process holds a lease on it.
inline constexpr const char* kLeaseHeld = "in use: another process holds a lease on it";

class Services {
 public:
  virtual ~Services() = default;

  // Starts a search for pattern (a path whose last part may hold * and ?).
  // An entry is found only when each of its hidden, system and directory
  // bits is also in mask. Returns 0 with the first match in record; else
  // FIND_NO_MORE_FILES when nothing matches, FIND_PATH_NOT_FOUND when the
  // path is not valid, FIND_ACCESS_DENIED (with record.host_error) when the
  // host could not read the directory.
  virtual int find_first(const char* pattern, unsigned mask, FindRecord& record) = 0;
  // The same search for a caller that takes only its directories (a walk's
  // subdirectory pass): it presents, in the same order, exactly the entries
  // with the directory bit that find_first with this mask would present, and
  // passes over, without looking at it, an entry that the directory's
  // listing shows to be a regular file. find_next goes on the same way.
  virtual int find_first_directory(const char* pattern, unsigned mask, FindRecord& record) = 0;
  // Goes on from the state in record: 0 and the next match, else as
  // find_first; FIND_ACCESS_DENIED at the end when entries that might have
  // matched could not be read.
  virtual int find_next(FindRecord& record) = 0;

  // Writes the full DOS path of path (drive, colon, path from the root) into
  // dest. Fails, leaving dest untouched, when the result with its zero would
  // exceed limit bytes, the current directory cannot be read, or ".." climbs
  // above the root.
  virtual bool full_path(char* dest, const char* path, std::size_t limit) = 0;

  // The DOS attributes of a file or directory; false when it cannot be read.
  virtual bool get_attributes(const char* path, unsigned& attributes) = 0;
  // Replaces the attributes (the directory bit is ignored); false on failure.
  virtual bool set_attributes(const char* path, unsigned attributes) = 0;

  // Opens an existing file with mode "rb" (reading) or "rb+" (reading and
  // writing; refused for a read-only file). kNoHandle on failure.
  virtual Handle open(const char* path, const char* mode) = 0;
  // Reads up to count bytes; the number read, or -1 on failure.
  virtual long read(Handle handle, void* buffer, std::size_t count) = 0;
  virtual void close(Handle handle) = 0;

  // The file's last-written time; false on failure.
  virtual bool get_file_time(Handle handle, FileStamp& stamp) = 0;
  // Sets the last-written time, leaving the access time alone; false on
  // failure.
  virtual bool set_file_time(Handle handle, const FileStamp& stamp) = 0;

  // Takes the regular file that path names, for the per-file procedure.
  // Below the directory a search holds, the name is taken as it stands now,
  // not through a link; a file that replaced the one presented is taken
  // only when it has no other link. Null with why empty when there is no
  // such file any more (nothing to do); null with why set when the file is
  // there but cannot be taken.
  virtual std::unique_ptr<FileInHand> take_file(const char* path, std::string& why) = 0;

  // The file that the search presented right before this call, when path
  // names it and the search opened it: its attributes as the search gave
  // them, and up to count of its first bytes read into head (how many in
  // got), without taking it and without counting as a call, so that
  // take_file may still take it as it was presented. Nothing otherwise.
  virtual std::optional<unsigned> glance_at_presented(const char* path, void* head, std::size_t count, long& got) {
    (void)path, (void)head, (void)count, (void)got;
    return std::nullopt;
  }
};

// DOS's command tail holds at most this many characters after the program.
constexpr std::size_t kMaxCommandText = 123;

// What became of a command text handed to run_command.
struct CommandResult {
  enum Outcome {
    kRan,            // the interpreter ran and ended; status says how
    kTooLong,        // the text is over 123 characters: nothing ran
    kNoInterpreter,  // none is named or found (COMSPEC set but empty): nothing ran
    kCannotStart,    // it is there but could not be started (or waited for)
  };
  Outcome outcome = kRan;
  // kRan: the interpreter's exit status (0 for success), or 256 plus the
  // number of the signal that ended it.
  int status = 0;
  // kNoInterpreter and kCannotStart: what is wrong, as a sentence for the
  // user ("no command interpreter: COMSPEC is set but empty").
  std::string reason;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs text through the command interpreter with /c and waits for it.
  virtual CommandResult run_command(const char* text) = 0;
  // The interpreter of the user's own that commands go through (COMSPEC),
  // or empty when it is the bundled one: a dry run runs nothing through
  // one of the user's.
  virtual std::string users_interpreter() const { return ""; }

  // The same, with what the command writes on standard error kept in
  // errors (bytes in text mode) instead of written, so that the caller puts
  // them in their place among its own. A runner that cannot keep them lets
  // them be written, and errors stays empty.
  virtual CommandResult run_command_keeping_errors(const char* text, std::string& errors) {
    errors.clear();
    return run_command(text);
  }

  // Commands run side by side for different files in hand: up to this many
  // at once (1: one at a time, each waited for).
  virtual void set_side_by_side(unsigned commands) { (void)commands; }
  // Starts text for the file in hand as run_command_keeping_errors runs it,
  // but without waiting for it when it can run beside others: then a ticket
  // for finish_command. Else it is run to its end here, and done holds its
  // result and what it wrote on standard error.
  struct Started {
    std::optional<std::uint64_t> ticket;
    CommandResult done;
    std::string errors;
  };
  virtual Started start_command(const char* text) {
    Started started;
    started.done = run_command_keeping_errors(text, started.errors);
    return started;
  }
  // Waits until the command of one of tickets (started, not yet finished)
  // has ended, and gives that ticket; finish_command then gives its result
  // at once. A runner that cannot tell gives the first.
  virtual std::uint64_t first_to_end(const std::vector<std::uint64_t>& tickets) { return tickets.front(); }
  // Waits for the command of a ticket (each is finished once), hands its
  // report to its file in hand, and gives its result and what it wrote on
  // standard error.
  virtual CommandResult finish_command(std::uint64_t ticket, std::string& errors) {
    (void)ticket;
    errors.clear();
    return CommandResult{CommandResult::kCannotStart, 0, "no such command was started"};
  }
};

}  // namespace dos
