/*
 * Turns the outcomes of a run into counters and lines on standard error. The failure methods raise
 * a counter and pass their line to say, and say_summary later words the closing lines from those
 * same counters, so it belongs after the last failure.
 */
#include "run/failures.h"

#include <string>

namespace run {

void Failures::say(const std::string& text) {
  // When error_line returns false the line is written straight to the error stream instead.
  if (console_ == nullptr || !console_->error_line("zelvo: " + text)) errors_.put_line("zelvo: " + text);
}

void Failures::archive_failed(const char* path, const std::string& why) {
  ++failed_;
  say(std::string(path) + ": " + why);
}

void Failures::file_failed(const char* path, const std::string& why, bool archive, bool already_failed) {
  // With already_failed the line is still said, but a second count could make the summary read "2
  // of 1 archives".
  if (!already_failed) ++(archive ? failed_ : other_failed_);
  say(std::string(path) + ": " + why);
}

void Failures::archive_failed_for_run(const std::string& reason) {
  ++failed_;
  // insert reports true only for a new reason: three archives with one reason add 3 to failed_ but
  // say one line.
  if (reasons_said_.insert(reason).second) say(reason);
}

namespace {

std::string counted(unsigned n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void Failures::say_summary(bool counts) {
  if (other_failed_ != 0)
    say(std::to_string(other_failed_) + (other_failed_ == 1 ? " file was" : " files were") + " not done as asked.");
  const std::string would = dry_run_ ? "would be " : "";
  if (counts) {
    say(std::string(dry_run_ ? "a dry run: " : "") + counted(commented_, "archive", "archives") + " " + would +
        "commented, " + std::to_string(same_) + " already the same, " + std::to_string(failed_) + " " +
        (dry_run_ ? "would not be" : "not") + " commented; " + counted(guarded_, "file", "files") + " " + would +
        "passed over by the guard; " + counted(entries_passed_over_, "list entry", "list entries") + " " + would +
        "passed over.");
    // The counts line already holds failures and passed-over entries; going on would say them
    // twice.
    return;
  }
  if (failed_ != 0)
    say(std::to_string(failed_) + " of " + std::to_string(archives_) +
        (dry_run_ ? " archives would not be commented." : " archives were not commented."));
  if (entries_passed_over_ == 1) say("1 list entry was passed over.");
  if (entries_passed_over_ > 1) say(std::to_string(entries_passed_over_) + " list entries were passed over.");
}

}  // namespace run
