#include "dos/host_file_in_hand.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

#include "dos/attributes.h"
#include "dos/file_lock.h"
#include "dos/host_impl.h"

namespace dos {

namespace {

std::string because(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// why, with the failure to sync target added when it cannot be synced.
std::string synced(EntryForChange& target, std::string why) {
  if (target.sync()) return why;
  return why + (why.empty() ? "" : "; ") + because("what was put back cannot be synced");
}

}  // namespace

HostFileInHand::HostFileInHand(HostServices::Impl& impl, std::shared_ptr<HeldDirectory> dir, std::string name,
                               bool follow, EntryForChange entry, const FileIdentity& identity)
    : impl_(impl),
      dir_(std::move(dir)),
      name_(std::move(name)),
      follow_(follow),
      entry_(std::move(entry)),
      identity_(identity) {
  impl_.in_hand = this;
}

HostFileInHand::~HostFileInHand() {
  // Nothing changed stays changed for want of a call.
  put_back();
  if (impl_.in_hand == this) impl_.in_hand = nullptr;
}

void HostFileInHand::known_attributes(unsigned attributes) { known_.keep(attributes, impl_.operations); }

unsigned HostFileInHand::attributes() {
  if (std::optional<unsigned> known = known_.take(impl_.operations)) return *known;
  // The stat that the lock took by name is of this very file, as fresh as
  // one through the descriptor.
  struct stat st;
  if (std::optional<struct stat> named = named_.take(impl_.operations))
    st = *named;
  else if (!entry_->stat(st))
    return 0;
  return entry_attributes(impl_.attribute_memo, st, *entry_, name_);
}

std::string HostFileInHand::in_place() {
  if (follow_) return "";
  return dir_->still_where_reached() ? "" : "its directory has been moved from where the walk found it";
}

std::string HostFileInHand::lock(bool& replaced, LockClock::time_point deadline) {
  replaced = false;
  // A lock passed from file to file shares the one deadline, and so many
  // replacements at most are followed.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    if (std::string problem = lock_problem(lock_until(entry_->readable_fd(), LockKind::kExclusive, deadline));
        !problem.empty())
      return problem;
    const HeldDirectory::Use dir = dir_->use();
    const int dir_fd = dir.fd();
    struct stat st;
    if (dir_fd < 0 || !stat_at(dir_fd, name_, follow_, st)) return "it is gone";
    if (identity_of(st) == identity_) {
      locked_ = true;
      named_.keep(st, impl_.operations);
      impl_.in_hand = this;
      in_use_elsewhere_ = false;
      return "";
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return "it was replaced by something other than an archive";
    std::optional<EntryForChange> other = EntryForChange::open(dir_fd, name_, follow_, st);
    if (!other) return "it is gone";
    entry_.reset();
    entry_.emplace(std::move(*other));
    identity_ = identity_of(st);
    replaced = true;
  }
  return "it keeps being replaced by other runs";
}

void HostFileInHand::before_archiver(bool look) {
  would_change_.reset();
  made_.reset();
  made_entry_.reset();
  struct stat st;
  if (look && entry_->stat(st)) before_archiver_ = st;
  else before_archiver_.reset();
}

bool HostFileInHand::changed_by_archiver() {
  if (made_ && made_->second != identity_) return true;
  struct stat now;
  if (!before_archiver_ || !entry_->stat(now)) return true;
  const struct stat& was = *before_archiver_;
  return now.st_size != was.st_size || now.st_mtim.tv_sec != was.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != was.st_mtim.tv_nsec || now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
         now.st_ctim.tv_nsec != was.st_ctim.tv_nsec;
}

void HostFileInHand::let_go() {
  if (locked_) flock(entry_->readable_fd(), LOCK_UN);
  locked_ = false;
  if (impl_.in_hand == this) impl_.in_hand = nullptr;
}

long HostFileInHand::read_head(void* buffer, std::size_t count) { return entry_->read_at(buffer, count, 0); }

std::string HostFileInHand::clear_attributes() {
  struct stat st;
  if (!entry_->stat(st)) return because("cannot read its attributes");
  impl_.attribute_memo.forget(st);
  // What is saved to be put back is the value read whole, or nothing is
  // changed.
  std::optional<std::string> current;
  if (!entry_->read_dos_attrib(current)) return because("cannot read its attributes");
  const AttributesHeld held = held_attributes(current, st.st_mode, 0, S_ISDIR(st.st_mode), is_dot_name(name_));
  const int error = apply_attributes(*entry_, st, held.mode, held.value, current);
  // Once anything may have changed, it is put back.
  cleared_ = true;
  was_writable_ = (st.st_mode & S_IWUSR) != 0;
  value_ = current;
  // Where no extended attribute can be stored, there is none to clear:
  // clearing the read-only bit is all there is to do.
  if (error == 0 || error == ENOTSUP) return "";
  std::string why = std::string("cannot clear its attributes: ") + std::strerror(error);
  if (std::string undone = put_back(); !undone.empty()) why += "; " + undone;
  return why;
}

bool HostFileInHand::keep_time() {
  struct stat st;
  if (!entry_->stat(st)) return false;
  modified_ = st.st_mtim;
  return true;
}

void HostFileInHand::archiver_said(const Replacement& report, int made_fd) {
  struct stat st;
  std::optional<EntryForChange> entry = EntryForChange::adopt(made_fd, st);
  made_.emplace(report.given, report.made);
  if (entry && identity_of(st) == report.made) made_entry_.emplace(std::move(*entry));
}

HostServices::PresentedFile HostFileInHand::handed() const {
  return HostServices::PresentedFile{identity_, follow_ ? 0 : dir_->depth_beneath() + 1, name_,
                                     locked_ ? entry_->readable_fd() : -1, try_again_, dry_run_};
}

EntryForChange* HostFileInHand::put_back_target(std::optional<EntryForChange>& made, std::string& why) {
  // An archiver that changes the file in place leaves it the one in hand.
  // One that said nothing and yet left the file in hand with no name at all
  // replaced it without saying with what: nothing saved goes on the old
  // file, which no name leads to. (A file in hand moved to another name is
  // still the one whose bits were cleared, and gets them back.)
  if (!made_) {
    struct stat st;
    if (!entry_->stat(st) || st.st_nlink != 0) return &*entry_;
    why = "it was replaced by a file that the archiver did not report";
    return nullptr;
  }
  if (made_->second == identity_) return &*entry_;
  if (made_->first != identity_) {
    why = "the archiver changed a file other than the one it was given";
    return nullptr;
  }
  // One that replaced it said which file it made: only that file, found
  // under the name now, gets what was saved, through the descriptor that
  // came with the report (the file stays locked meanwhile) or else one
  // opened by the name.
  const HeldDirectory::Use dir = dir_->use();
  const int dir_fd = dir.fd();
  struct stat st;
  if (dir_fd < 0 || !stat_at(dir_fd, name_, follow_, st) || identity_of(st) != made_->second) {
    why = "its name no longer leads to the file that the archiver made";
    return nullptr;
  }
  if (made_entry_) return &*made_entry_;
  if (std::optional<EntryForChange> opened = EntryForChange::open(dir_fd, name_, follow_, st))
    made.emplace(std::move(*opened));
  if (!made) why = "its name no longer leads to the file that the archiver made";
  return made ? &*made : nullptr;
}

std::string HostFileInHand::mark_written() {
  std::string why;
  std::optional<EntryForChange> made;
  EntryForChange* target = put_back_target(made, why);
  if (target == nullptr) return why;
  std::optional<std::string> current;
  struct stat st;
  if (!target->stat(st) || !target->read_dos_attrib(current)) return because("cannot read its attributes");
  const std::optional<unsigned> stored = current ? decode_dos_attrib(*current) : std::nullopt;
  // No value: the default, which has the bit; a value of another form is
  // not ours to rewrite.
  if (!stored || (*stored & ATTR_ARCHIVE) != 0) return "";
  const unsigned attributes = combine_attributes(false, (st.st_mode & S_IWUSR) != 0, is_dot_name(name_), *stored);
  const AttributesHeld held =
      held_attributes(current, st.st_mode, attributes | ATTR_ARCHIVE, false, is_dot_name(name_));
  impl_.attribute_memo.forget(st);
  const int error = apply_attributes(*target, st, held.mode, held.value, current);
  if (error != 0 && error != ENOTSUP) return std::string("cannot set its archive attribute: ") + std::strerror(error);
  return synced(*target, "");
}

std::string HostFileInHand::put_back() {
  if (!cleared_ && !modified_) return "";
  std::string why;
  std::optional<EntryForChange> made;
  EntryForChange* target = put_back_target(made, why);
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
  impl_.attribute_memo.forget(st);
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

}  // namespace dos
