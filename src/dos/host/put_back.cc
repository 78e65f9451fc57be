#include "dos/put_back.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "dos/attributes.h"
#include "dos/host_impl.h"
#include "dos/samba_attrib.h"

namespace dos {

namespace {

std::string because(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// why, with the failure to sync target added when it cannot be synced.
std::string synced(EntryForChange& target, std::string why) {
  if (target.sync()) return why;
  return why + (why.empty() ? "" : "; ") + because("what was put back cannot be synced");
}

}  // namespace

AttributesHeld held_attributes(const std::optional<std::string>& current, mode_t mode, unsigned attributes,
                               bool directory, bool dot_name) {
  const std::optional<unsigned> current_bits = decoded(current);
  const bool blob = current && samba_attribute_word(*current);
  const ReadOnlyPlace read_only =
      read_only_place((attributes & ATTR_READONLY) != 0, (mode & S_IWUSR) != 0,
                      current_bits && (*current_bits & ATTR_READONLY) != 0, blob);
  AttributesHeld held{std::nullopt, read_only.owner_writable ? (mode | S_IWUSR) : (mode & ~S_IWUSR)};
  const unsigned bits = (attributes & kStoredBits) | (read_only.in_value ? unsigned{ATTR_READONLY} : 0u);
  if (blob) held.value = samba_with_stored_bits(*current, bits);
  else if (bits != default_stored_bits(directory, dot_name)) held.value = encode_dos_attrib(bits);
  return held;
}

int apply_attributes(EntryForChange& entry, const struct stat& st, mode_t mode,
                     const std::optional<std::string>& wanted, const std::optional<std::string>& current) {
  const mode_t writable = (st.st_mode | S_IWUSR) & 07777;
  int stored_error = 0;
  if (wanted != current) {
    if ((st.st_mode & S_IWUSR) == 0 && !entry.set_mode(writable)) return errno;
    if (!entry.write_dos_attrib(wanted)) stored_error = errno;
  }
  if ((mode & 07777) != (st.st_mode & 07777) || wanted != current)
    if (!entry.set_mode(mode & 07777)) return errno;
  return stored_error;
}

std::string PutBack::clear(const PutBackSite& site, AttributeMemo& memo) {
  struct stat st;
  if (!site.entry.stat(st)) return because("cannot read its attributes");
  memo.forget(st);
  // What is saved to be put back is the value read whole, or nothing is
  // changed.
  std::optional<std::string> current;
  if (!site.entry.read_dos_attrib(current)) return because("cannot read its attributes");
  const AttributesHeld held = held_attributes(current, st.st_mode, 0, S_ISDIR(st.st_mode), is_dot_name(site.name));
  const int error = apply_attributes(site.entry, st, held.mode, held.value, current);
  // Once anything may have changed, it is put back.
  cleared_ = true;
  was_writable_ = (st.st_mode & S_IWUSR) != 0;
  value_ = current;
  // Where no extended attribute can be stored, there is none to clear:
  // clearing the read-only bit is all there is to do.
  if (error == 0 || error == ENOTSUP) return "";
  std::string why = std::string("cannot clear its attributes: ") + std::strerror(error);
  if (std::string undone = put_back(site, memo); !undone.empty()) why += "; " + undone;
  return why;
}

bool PutBack::keep_time(EntryForChange& entry) {
  struct stat st;
  if (!entry.stat(st)) return false;
  modified_ = st.st_mtim;
  return true;
}

void PutBack::archiver_made(const Replacement& report, int made_fd) {
  struct stat st;
  std::optional<EntryForChange> entry = EntryForChange::adopt(made_fd, st);
  made_.emplace(report.given, report.made);
  if (entry && identity_of(st) == report.made) made_entry_.emplace(std::move(*entry));
}

EntryForChange* PutBack::target(const PutBackSite& site, std::optional<EntryForChange>& made, std::string& why) {
  // An archiver that changes the file in place leaves it the one in hand.
  // One that said nothing and yet left the file in hand with no name at all
  // replaced it without saying with what: nothing saved goes on the old
  // file, which no name leads to. (A file in hand moved to another name is
  // still the one whose bits were cleared, and gets them back.)
  if (!made_) {
    struct stat st;
    if (!site.entry.stat(st) || st.st_nlink != 0) return &site.entry;
    why = "it was replaced by a file that the archiver did not report";
    return nullptr;
  }
  if (made_->second == site.identity) return &site.entry;
  if (made_->first != site.identity) {
    why = "the archiver changed a file other than the one it was given";
    return nullptr;
  }
  // One that replaced it said which file it made: only that file, found
  // under the name now, gets what was saved, through the descriptor that
  // came with the report (the file stays locked meanwhile) or else one
  // opened by the name.
  const HeldDirectory::Use dir = site.dir.use();
  const int dir_fd = dir.fd();
  struct stat st;
  if (dir_fd < 0 || !stat_at(dir_fd, site.name, site.follow, st) || identity_of(st) != made_->second) {
    why = "its name no longer leads to the file that the archiver made";
    return nullptr;
  }
  if (made_entry_) return &*made_entry_;
  if (std::optional<EntryForChange> opened = EntryForChange::open(dir_fd, site.name, site.follow, st))
    made.emplace(std::move(*opened));
  if (!made) why = "its name no longer leads to the file that the archiver made";
  return made ? &*made : nullptr;
}

std::string PutBack::mark_written(const PutBackSite& site, AttributeMemo& memo) {
  std::string why;
  std::optional<EntryForChange> made;
  EntryForChange* target = this->target(site, made, why);
  if (target == nullptr) return why;
  std::optional<std::string> current;
  struct stat st;
  if (!target->stat(st) || !target->read_dos_attrib(current)) return because("cannot read its attributes");
  const std::optional<unsigned> stored = current ? decode_dos_attrib(*current) : std::nullopt;
  // No value: the default, which has the bit; a value of another form is
  // not ours to rewrite.
  if (!stored || (*stored & ATTR_ARCHIVE) != 0) return "";
  const unsigned attributes =
      combine_attributes(false, (st.st_mode & S_IWUSR) != 0, is_dot_name(site.name), *stored);
  const AttributesHeld held =
      held_attributes(current, st.st_mode, attributes | ATTR_ARCHIVE, false, is_dot_name(site.name));
  memo.forget(st);
  const int error = apply_attributes(*target, st, held.mode, held.value, current);
  if (error != 0 && error != ENOTSUP) return std::string("cannot set its archive attribute: ") + std::strerror(error);
  return synced(*target, "");
}

std::string PutBack::put_back(const PutBackSite& site, AttributeMemo& memo) {
  if (!cleared_ && !modified_) return "";
  std::string why;
  std::optional<EntryForChange> made;
  EntryForChange* target = this->target(site, made, why);
  const bool cleared = std::exchange(cleared_, false);
  const std::optional<timespec> modified = std::exchange(modified_, std::nullopt);
  if (target == nullptr) return why + "; nothing saved was put back";
  // The time first, while the attributes are still cleared, so that a
  // read-only file keeps its date and time too. What went back is synced,
  // so that after a power cut only the file in hand can differ.
  if (modified && !target->set_modified(*modified)) why = because("cannot put back its time");
  if (!cleared) return synced(*target, why);
  struct stat st;
  if (!target->stat(st)) return because("cannot put back its attributes");
  memo.forget(st);
  const mode_t mode = was_writable_ ? (st.st_mode | S_IWUSR) : (st.st_mode & ~S_IWUSR);
  // A value that cannot be read now is taken to differ: the saved one is
  // written all the same.
  std::optional<std::string> current;
  if (!target->read_dos_attrib(current)) current = value_ ? std::nullopt : std::optional<std::string>("");
  const int error = apply_attributes(*target, st, mode, value_, current);
  if (error != 0 && error != ENOTSUP) {
    if (!why.empty()) why += "; ";
    why += std::string("cannot put back its attributes: ") + std::strerror(error);
  }
  return synced(*target, why);
}

void PutBack::forget_archiver() {
  made_.reset();
  made_entry_.reset();
}

}  // namespace dos
