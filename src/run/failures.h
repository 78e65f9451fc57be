// What zelvo says on standard error, beside the screen and its copy: each
// archive that was not commented and why, a problem that stops every
// archiver command (said once), and a closing count.
#pragma once

#include <set>
#include <string>

#include "dos/text_stream.h"

namespace run {

class Failures {
 public:
  explicit Failures(dos::TextStream& errors) : errors_(errors) {}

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
  // When any archive was not commented, the last line:
  // "zelvo: N of M archives were not commented."; when other files were
  // not done, "zelvo: N files were not done as asked." before it.
  void say_summary();

  // Archives and other files not done.
  unsigned failed() const { return failed_ + other_failed_; }

 private:
  void say(const std::string& text);

  dos::TextStream& errors_;
  unsigned archives_ = 0;
  unsigned failed_ = 0;
  unsigned other_failed_ = 0;  // files that were not archives
  std::set<std::string> reasons_said_;
};

}  // namespace run
