/*
 * Keeps one host file open, with its directory, name and identity, while the run locks it, hands
 * it to an archiver and puts its attributes and time back. A lock is taken on the open file and
 * then checked against the name, so entry_ and identity_ can change to a replacement that took the
 * name meanwhile. before_archiver and changed_by_archiver work as a pair around an archiver's run.
 * What must be undone is left to put_back_, which the destructor runs if nobody else has.
 */
#include "dos/host_file_in_hand.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>

#include "dos/attributes.h"
#include "dos/file_lock.h"
#include "dos/host_impl.h"

namespace dos {

// Registers its own address in impl, which must therefore outlive this object. in_hand points to
// the file constructed or locked last, while hands lists each one until its destructor.
HostFileInHand::HostFileInHand(HostServices::Impl& impl, std::shared_ptr<HeldDirectory> dir, std::string name,
                               bool follow, EntryForChange entry, const FileIdentity& identity)
    : impl_(impl),
      dir_(std::move(dir)),
      name_(std::move(name)),
      follow_(follow),
      entry_(std::move(entry)),
      identity_(identity) {
  impl_.in_hand = this;
  impl_.hands.push_back(this);
}

HostFileInHand::~HostFileInHand() {
  // Nothing changed stays changed for want of a call.
  put_back();
  // An archive replaced by its copy is freed by its last close, which is
  // this one: let go of first, it is closed while the run next waits for an
  // archiver.
  if (entry_ && put_back_.replaced(identity_)) {
    // Unlocking comes before the postponed close, as the lock would otherwise last as long as the
    // descriptor stays open.
    HostFileInHand::let_go();
    entry_->close_later();
  }
  if (impl_.in_hand == this) impl_.in_hand = nullptr;
  std::erase(impl_.hands, this);
}

void HostFileInHand::known_attributes(unsigned attributes) { known_.keep(attributes, impl_.operations); }

// Gives 0 when the stat fails.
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

// Returns an empty string on success. replaced can be true even when a later round fails, since
// entry_ has already moved to another file by then.
std::string HostFileInHand::lock(bool& replaced, LockClock::time_point deadline) {
  replaced = false;
  // A lock passed from file to file shares the one deadline, and so many
  // replacements at most are followed.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    if (std::string problem = lock_problem(lock_until(entry_->readable_fd(), LockKind::kExclusive, deadline));
        !problem.empty())
      return problem;
    // The wait may have outlasted the file's hold on its name. If inode 10 was locked but the name
    // now leads to inode 11, 11 is opened, identity_ follows, and the next round locks and checks
    // 11.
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

// Without look, or when the stat fails, there is nothing to compare with and changed_by_archiver
// answers true.
void HostFileInHand::before_archiver(bool look) {
  would_change_.reset();
  put_back_.forget_archiver();
  changed_.reset();
  struct stat st;
  if (look && entry_->stat(st)) before_archiver_ = st;
  else before_archiver_.reset();
}

// The first answer is kept until the next before_archiver. The change time is compared too,
// because a rewrite of equal size whose modification time was set back still moves it.
bool HostFileInHand::changed_by_archiver() {
  if (changed_) return *changed_;
  struct stat now;
  if (put_back_.replaced(identity_) || !before_archiver_ || !entry_->stat(now)) {
    changed_ = true;
  } else {
    const struct stat& was = *before_archiver_;
    changed_ = now.st_size != was.st_size || now.st_mtim.tv_sec != was.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != was.st_mtim.tv_nsec || now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
               now.st_ctim.tv_nsec != was.st_ctim.tv_nsec;
  }
  return *changed_;
}

// Gives up the lock but leaves the file open and listed in hands; a second call does nothing more.
void HostFileInHand::let_go() {
  if (locked_) flock(entry_->readable_fd(), LOCK_UN);
  locked_ = false;
  if (impl_.in_hand == this) impl_.in_hand = nullptr;
}

long HostFileInHand::read_head(void* buffer, std::size_t count) { return entry_->read_at(buffer, count, 0); }

// The descriptor is passed only while the lock is held, otherwise -1.
HostServices::PresentedFile HostFileInHand::handed() const {
  return HostServices::PresentedFile{identity_, follow_ ? 0 : dir_->depth_beneath() + 1, name_,
                                     locked_ ? entry_->readable_fd() : -1, try_again_, dry_run_,
                                     dir_->readable() ? dir_ : nullptr};
}

// Made anew for each call, since lock may have exchanged entry_ and identity_.
PutBackSite HostFileInHand::site() { return PutBackSite{*entry_, *dir_, name_, follow_, identity_}; }

std::string HostFileInHand::clear_attributes() { return put_back_.clear(site(), impl_.attribute_memo); }

bool HostFileInHand::keep_time() { return put_back_.keep_time(*entry_); }

void HostFileInHand::archiver_said(const Replacement& report, int made_fd) { put_back_.archiver_made(report, made_fd); }

std::string HostFileInHand::mark_written() { return put_back_.mark_written(site(), impl_.attribute_memo); }

// The destructor drops the text returned here, so a caller that needs it must call this first.
std::string HostFileInHand::put_back() { return put_back_.put_back(site(), impl_.attribute_memo); }

}  // namespace dos
