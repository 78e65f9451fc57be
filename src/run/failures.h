// What zelvo says on standard error, beside the screen and its copy: each
// archive that was not commented and why, a problem that stops every
// archiver command (said once), and a closing count.
#pragma once

#include <set>
#include <string>

#include "console/console.h"
#include "dos/text_stream.h"

namespace run {

class Failures {
 public:
  explicit Failures(dos::TextStream& errors) : errors_(errors) {}
  // What is said goes through console, which holds it in order with the
  // text it holds back (places kept for files tried later or still being
  // changed); null: straight to standard error.
  void say_through(console::Console* console) { console_ = console; }

  // One more archive whose command the run tried to run.
  void count_archive() { ++archives_; }
  // That archive was not commented: "zelvo: PATH: WHY".
  void archive_failed(const char* path, const std::string& why);
  // A file that was not treated as asked, or whose attributes or time were
  // not put back: "zelvo: PATH: WHY". It counts as not done: as an archive
  // not commented when archive (one already counted with count_archive),
  // else as another file; once only, so not at all when already_failed
  // (its archive's command failed already).
  void file_failed(const char* path, const std::string& why, bool archive = false, bool already_failed = false);
  // That archive was not commented, for a reason that holds for every
  // archive (no interpreter): "zelvo: REASON", said the first time only.
  void archive_failed_for_run(const std::string& reason);
  // A directory that the walk could not search: "zelvo: PATH: cannot read
  // this directory: WHY". Its subtree is passed over, as the screen has it.
  void directory_unreadable(const char* path, const std::string& why) {
    say(std::string(path) + ": cannot read this directory: " + why);
  }
  // A dry run: the closing lines say what would have been done.
  void set_dry_run() { dry_run_ = true; }
  // What a dry run says of a file: "zelvo: PATH: WHAT".
  void would(const char* path, const std::string& what) { say(std::string(path) + ": " + what); }
  // An archive commented: changed, or its comment already the one asked for.
  void archive_done(bool changed) { ++(changed ? commented_ : same_); }
  // A file that the guard passed over (read-only, hidden or system without /R).
  void guarded() { ++guarded_; }
  // A list entry that was passed over ("Not processing ..."): something not
  // done as asked.
  void entry_passed_over() { ++entries_passed_over_; }

  // The closing lines. When other files were not done, "zelvo: N files were
  // not done as asked."; then, with counts (/M or --summary), one line of
  // archives commented, already the same and not commented, files passed
  // over by the guard and list entries passed over; without, only what was
  // not done: "zelvo: N of M archives were not commented." and "zelvo: N
  // list entries were passed over.", so that a run that did all it was
  // asked says nothing.
  void say_summary(bool counts = false);

  // Archives and other files not done.
  unsigned failed() const { return failed_ + other_failed_; }
  // Whether anything asked was not done: files, archives or list entries.
  bool anything_not_done() const { return failed() > 0 || entries_passed_over_ > 0; }

 private:
  void say(const std::string& text);

  dos::TextStream& errors_;
  console::Console* console_ = nullptr;
  unsigned archives_ = 0;
  unsigned failed_ = 0;
  unsigned other_failed_ = 0;  // files that were not archives
  unsigned commented_ = 0;
  unsigned same_ = 0;
  unsigned guarded_ = 0;
  unsigned entries_passed_over_ = 0;
  bool dry_run_ = false;
  std::set<std::string> reasons_said_;
};

}  // namespace run
