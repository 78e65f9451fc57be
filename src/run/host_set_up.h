// The set-up that zelvo checks on the host before it walks anything: the
// drive table from ZELVO_DRIVES and the comment file, looked up as the
// archivers will look it up.
#pragma once

#include "dos/host.h"
#include "run/program.h"

namespace run {

class HostSetUp : public SetUp {
 public:
  // drives_problem: why the drive table cannot be used, empty when it can.
  HostSetUp(dos::HostServices& services, std::string drives_problem)
      : services_(services), drives_problem_(std::move(drives_problem)) {}

  // The drive table's problem; else, when a comment file is named, why the
  // archivers could not read it (from the same current directory, through
  // the same layer): a name that they would read otherwise than typed, a
  // missing file, a directory, an unreadable file, one longer than both
  // archivers take (the file is opened and closed, never read); else why no
  // command interpreter can be run (COMSPEC empty, missing, not
  // executable).
  std::string problem(const RunOptions& options) override;
  std::string arj_refuses_comment() const override;

 private:
  // Why the comment file (when one is named) cannot be handed on; its size
  // kept.
  std::string comment_file_problem(const RunOptions& options);

  dos::HostServices& services_;
  std::string drives_problem_;
  std::optional<std::uint64_t> comment_size_;
};

}  // namespace run
