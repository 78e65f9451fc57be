// The file that the per-file procedure has in hand (FileInHand), as the
// host layer keeps it: the very file's descriptor, what was cleared and the
// time, and what the archiver said it made in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "dos/call_count.h"
#include "dos/entry_io.h"
#include "dos/file_identity.h"
#include "dos/held_directory.h"
#include "dos/host.h"
#include "dos/put_back.h"
#include "dos/services.h"

namespace dos {

class HostFileInHand : public FileInHand {
 public:
  // The file entry of directory dir, named name there (follow: as a path
  // typed names it), that bears identity. It is the file in hand of impl
  // for as long as it lives.
  HostFileInHand(HostServices::Impl& impl, std::shared_ptr<HeldDirectory> dir, std::string name, bool follow,
                 EntryForChange entry, const FileIdentity& identity);
  ~HostFileInHand() override;
  HostFileInHand(const HostFileInHand&) = delete;
  HostFileInHand& operator=(const HostFileInHand&) = delete;

  unsigned attributes() override;
  // The attributes that the search which presented it gave it, the answer
  // of attributes() while no other call of the layer has come between.
  void known_attributes(unsigned attributes);
  std::string in_place() override;
  long read_head(void* buffer, std::size_t count) override;
  std::string lock(bool& replaced, LockClock::time_point deadline) override;
  std::string clear_attributes() override;
  bool keep_time() override;
  std::string put_back() override;
  std::string mark_written() override;
  void only_check(bool dry_run) override { dry_run_ = dry_run; }
  std::optional<bool> would_change() const override { return would_change_; }
  // The archiver's answer in a dry run.
  void archiver_checked(bool would) { would_change_ = would; }
  void before_archiver(bool look) override;
  bool changed_by_archiver() override;
  void let_go() override;
  void will_try_again(bool later) override { try_again_ = later; }
  bool in_use_elsewhere() const override { return in_use_elsewhere_; }
  // The archiver said that another process has it in use.
  void archiver_busy() { in_use_elsewhere_ = true; }

  // What a command run for it is told.
  HostServices::PresentedFile handed() const;
  // The archiver's report of the file it made in its place, and that
  // file's descriptor (taken over; -1: none), kept when it is of that file.
  void archiver_said(const Replacement& report, int made_fd);
  // The directory that holds it.
  const std::shared_ptr<HeldDirectory>& directory() const { return dir_; }
  // The identity of the file it holds now (the one its archiver is given).
  const FileIdentity& identity() const { return identity_; }

 private:
  // The file in hand, as the put-back sees it.
  PutBackSite site();

  HostServices::Impl& impl_;
  std::shared_ptr<HeldDirectory> dir_;
  std::string name_;
  bool follow_;
  std::optional<EntryForChange> entry_;  // always set
  FileIdentity identity_;
  bool locked_ = false;
  bool try_again_ = false;
  bool dry_run_ = false;
  std::optional<bool> would_change_;
  std::optional<struct stat> before_archiver_;  // its fstat right before the archiver ran
  std::optional<bool> changed_;                 // what changed_by_archiver found, once asked
  bool in_use_elsewhere_ = false;
  PutBack put_back_;  // what was saved, and where it goes back
  UntilNextCall<unsigned> known_;     // its attributes, as the search that presented it found them
  UntilNextCall<struct stat> named_;  // its stat by name, as the lock took it
};

}  // namespace dos
