/*
 * Makes a temporary directory and mounts a small file system inside it; a run that is not root, or
 * a failed mount, leaves reason_ filled instead, and the destructor takes down whatever was set
 * up.
 */
#include "scratch_mount.h"

#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "shell.h"

namespace testing_support {

ScratchMount::ScratchMount(ScratchKind kind) {
  char name[] = "/tmp/zelvo-mount-XXXXXX";
  base_ = mkdtemp(name);
  path_ = base_ + "/fs";
  shell("mkdir " + quoted(path_));
  if (geteuid() != 0) {
    reason_ = "mounting a scratch file system needs root";
    return;
  }
  int status = -1;
  std::string out;
  if (kind == ScratchKind::kRamfs) {
    out = shell("mount -t ramfs none " + quoted(path_), &status, true);
  } else {
    const std::string image = base_ + "/fs.img";
    const bool reserved = kind == ScratchKind::kReservedExt4;
    out = shell("truncate -s " + std::string(reserved ? "32M" : "16M") + " " + quoted(image) + " && mkfs.ext4 -q -F " +
                    (reserved ? "-m 20 " : "-I 128 ") + quoted(image) +
                    " 2>/dev/null && mount -o loop " + quoted(image) + " " + quoted(path_),
                &status, true);
  }
  mounted_ = status == 0;
  if (!mounted_) reason_ = "cannot mount a scratch file system: " + out;
}

ScratchMount::~ScratchMount() {
  // MNT_DETACH unmounts even while something still uses the mount. It must come before rm -rf,
  // which would otherwise walk into the mounted file system.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  shell("rm -rf " + quoted(base_));
}

}  // namespace testing_support
