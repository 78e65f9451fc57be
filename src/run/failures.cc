/*
 * Each failure is counted and its line written as it happens, with archives and other files
 * counted apart, so that say_summary can close with the totals.
 */
#include "run/failures.h"

namespace run {

void Failures::say(const std::string& text) { errors_.put_line("zelvo: " + text); }

void Failures::archive_failed(const char* path, const std::string& why) {
  ++failed_;
  say(std::string(path) + ": " + why);
}

void Failures::file_failed(const char* path, const std::string& why, bool archive, bool already_failed) {
  // When already_failed, only the count is skipped; the line is still written.
  if (!already_failed) ++(archive ? failed_ : other_failed_);
  say(std::string(path) + ": " + why);
}

void Failures::archive_failed_for_run(const std::string& reason) {
  ++failed_;
  // insert reports true only for a reason not seen before, so a repeated one raises failed_
  // silently.
  if (reasons_said_.insert(reason).second) say(reason);
}

void Failures::say_summary() {
  if (other_failed_ != 0)
    say(std::to_string(other_failed_) + (other_failed_ == 1 ? " file was" : " files were") + " not done as asked.");
  if (failed_ == 0) return;
  say(std::to_string(failed_) + " of " + std::to_string(archives_) + " archives were not commented.");
}

}  // namespace run
