// Syncing the directories in which archivers replaced archives, once per
// directory rather than once per archive. The rename that replaces an
// archive is atomic whenever it reaches the disk (a crash leaves the old
// archive or the new one); the directory's sync makes it durable. An
// archiver that reports the file it made leaves that sync to zelvo (see
// kDirectorySyncVariable), which syncs the directory once the archiver
// replaces a file in another directory, or the run ends.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "dos/file_identity.h"

namespace dos {

class DirectorySync {
 public:
  DirectorySync() = default;
  DirectorySync(const DirectorySync&) = delete;
  DirectorySync& operator=(const DirectorySync&) = delete;
  // Syncs the directory still pending.
  ~DirectorySync();

  // A file was replaced in the directory open on dir_fd (any descriptor of
  // it, O_PATH too), whose identity is given, host_path for messages. A
  // directory other than the pending one is synced first.
  void replaced_in(int dir_fd, const FileIdentity& identity, const std::string& host_path);

  // Syncs the pending directory. Returns what could not be synced since
  // the last call, each "HOST_PATH: why".
  std::vector<std::string> finish();

 private:
  void sync_pending();

  int fd_ = -1;  // the pending directory, open for reading
  FileIdentity identity_;
  std::string path_;
  std::vector<std::string> failures_;
};

}  // namespace dos
