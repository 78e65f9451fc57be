// What /R clears and /P keeps of the file in hand, and putting it back: the
// one place for the rule of what was saved, onto which file it goes (the
// one in hand, or the one that its archiver reported it made, and only
// while the name leads to it), how (the time first, then the mode and
// user.DOSATTRIB, as they were), and that it is synced before the next
// archive. Every change of a file's bits or time for a run goes through
// here, and so does the archive attribute that a write gives.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "dos/attribute_memo.h"
#include "dos/entry_io.h"
#include "dos/file_identity.h"
#include "dos/held_directory.h"

namespace dos {

// The user.DOSATTRIB value and the mode that hold attributes for an entry
// whose value is current and whose mode is mode now: read-only where
// read_only_place puts it; the value a Samba blob with only its attribute
// word changed, so Samba keeps the rest of what it stored; no value for the
// default bits; else the bits as text.
struct AttributesHeld {
  std::optional<std::string> value;
  mode_t mode;
};
AttributesHeld held_attributes(const std::optional<std::string>& current, mode_t mode, unsigned attributes,
                               bool directory, bool dot_name);

// Gives the entry (st its stat now, current its value now) mode and the
// value wanted. The extended attribute is written while the owner may
// write the entry. Where it cannot be stored (a file system without
// extended attributes), only the value fails: the mode is applied
// regardless. 0, or the errno of the first failure.
int apply_attributes(EntryForChange& entry, const struct stat& st, mode_t mode,
                     const std::optional<std::string>& wanted, const std::optional<std::string>& current);

// The file in hand, as a put-back sees it: its entry, the directory that
// holds it, its name there (followed when typed so) and its identity.
struct PutBackSite {
  EntryForChange& entry;
  HeldDirectory& dir;
  const std::string& name;
  bool follow;
  const FileIdentity& identity;
};

class PutBack {
 public:
  // Saves the file's attributes and clears them all. Empty string, or why
  // not: then nothing was changed and nothing will be put back.
  std::string clear(const PutBackSite& site, AttributeMemo& memo);
  // Saves its last-written time; false when it cannot be read.
  bool keep_time(EntryForChange& entry);
  // The archiver's report of the file it made in its place (the identities
  // it was given and made), and that file's descriptor (taken over; -1:
  // none), kept when it is of that file; forget_archiver drops a report.
  void archiver_made(const Replacement& report, int made_fd);
  void forget_archiver();
  // Whether the archiver reported a new file in place of the one in hand.
  bool replaced(const FileIdentity& identity) const { return made_ && made_->second != identity; }
  // Puts back the time and then the attributes saved, onto the file in hand
  // or the one that the archiver made (which it said, and the name still
  // leads to), and on no other; then syncs it. Empty string when all was
  // put back or nothing had been saved, else why not. Saved state goes
  // either way.
  std::string put_back(const PutBackSite& site, AttributeMemo& memo);
  // Gives the file that now bears the name the archive attribute, kept in
  // the value where it is not the default, and syncs it. Empty string, or
  // why not.
  std::string mark_written(const PutBackSite& site, AttributeMemo& memo);

 private:
  // The entry that what was saved goes back on, in made when it is not the
  // one in hand; null with why set when there is none it may go on.
  EntryForChange* target(const PutBackSite& site, std::optional<EntryForChange>& made, std::string& why);

  // What was cleared: whether the owner could write it, and its value.
  bool cleared_ = false;
  bool was_writable_ = false;
  std::optional<std::string> value_;
  std::optional<timespec> modified_;
  std::optional<std::pair<FileIdentity, FileIdentity>> made_;  // the archiver's OLD and NEW
  std::optional<EntryForChange> made_entry_;                   // NEW, locked, when it came along
};

}  // namespace dos
