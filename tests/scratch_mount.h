// A small file system of a chosen kind, mounted for one test and gone with
// it: ramfs (no extended attributes), ext4 with 128-byte inodes (time
// stamps in whole seconds), or 32 MiB of ext4 with a fifth of it kept for
// root (the reserve that users cannot take). Mounting needs root and a kernel that allows
// it; where it cannot be had, reason() says why and the test skips.
#pragma once

#include <string>

namespace testing_support {

enum class ScratchKind { kRamfs, kWholeSecondExt4, kReservedExt4 };

class ScratchMount {
 public:
  explicit ScratchMount(ScratchKind kind);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }  // the mount point

 private:
  std::string base_;   // holds the mount point and the image
  std::string path_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace testing_support
