"""Mounting powercut_fs for the power-cut sweep, and a check of the file
system's own model before the sweep relies on it."""

import errno
import fcntl
import os
import signal
import struct
import subprocess
import threading
import time

FS_IOC_GETVERSION = 0x80087601  # _IOR('v', 1, long)


class HarnessFault(Exception):
    """The harness or the file system under it failed, not the programs."""


class Mount:
    """One powercut_fs process serving one mount point."""

    live = set()  # every mount not yet unmounted, for unmount_all
    lock = threading.Lock()

    def __init__(self, fs_bin, point, **options):
        os.makedirs(point, exist_ok=True)
        self.point, self.options = point, options
        self.log_path = point + ".log"
        opts = ",".join(f"{k}={v}" for k, v in options.items())
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([fs_bin, point, "-f", "-o", opts], stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        with Mount.lock:
            Mount.live.add(self)
        deadline = time.monotonic() + 30
        while not os.path.ismount(point):
            if self.proc.poll() is not None:
                raise HarnessFault(f"powercut_fs ended with status {self.proc.returncode}: {self.log()}")
            if time.monotonic() > deadline:
                self.proc.kill()
                raise HarnessFault(f"powercut_fs did not mount {point}")
            time.sleep(0.005)
        self.dev = os.stat(point).st_dev

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read().strip()[-2000:]

    def _signal_and_wait(self, sig, path):
        self.proc.send_signal(sig)
        deadline = time.monotonic() + 30
        while not os.path.exists(path):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise HarnessFault(f"powercut_fs did not answer signal {sig}: {self.log()}")
            time.sleep(0.005)

    def cut(self):
        """The power goes now (when no change has taken it yet)."""
        if not os.path.exists(self.options["cut_image"]):
            self._signal_and_wait(signal.SIGUSR1, self.options["cut_image"])

    def counts(self):
        """The counts as they are now: {'mutations': N, 'operations': M, ...}."""
        path = self.options["count"]
        if os.path.exists(path):
            os.unlink(path)
        self._signal_and_wait(signal.SIGUSR2, path)
        return read_counts(path)

    def unmount(self):
        with Mount.lock:
            if self not in Mount.live:
                return
            Mount.live.discard(self)
        for _ in range(50):
            r = subprocess.run(["fusermount3", "-u", self.point], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if r.returncode == 0:
                break
            time.sleep(0.1)
        else:
            subprocess.run(["fusermount3", "-uz", self.point], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            status = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise HarnessFault(f"powercut_fs on {self.point} did not end after the unmount")
        if status != 0:
            raise HarnessFault(f"powercut_fs on {self.point} ended with status {status}: {self.log()}")

    @staticmethod
    def unmount_all():
        """After a fault: no mount and no file system process stays."""
        for m in list(Mount.live):
            Mount.live.discard(m)
            subprocess.run(["fusermount3", "-uz", m.point], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if m.proc.poll() is None:
                m.proc.kill()
            m.proc.wait()


def read_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            key, _, rest = line.strip().partition(" ")
            counts[key] = int(rest) if rest.isdigit() else rest
    return counts


def generation(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        buf = bytearray(8)
        fcntl.ioctl(fd, FS_IOC_GETVERSION, buf)
        return struct.unpack("<Q", buf)[0]
    finally:
        os.close(fd)


def write_file(path, data, sync=False):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        os.write(fd, data)
        if sync:
            os.fsync(fd)
    finally:
        os.close(fd)


def sync_dir(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        return e.errno


def pages_are_either(data, old, new):
    """Whether every 4 KiB page of data is the old one or the new one."""
    if len(data) != len(old):
        return False
    return all(data[i:i + 4096] in (old[i:i + 4096], new[i:i + 4096]) for i in range(0, len(data), 4096))


def check_model(fs_bin, scratch):
    """Cuts a few scripted sequences of changes under both models and
    checks what comes back against the model. Problems found."""
    base = os.path.join(scratch, "model-base")
    os.makedirs(base)
    old = bytes(range(256)) * 64  # 16 KiB, four pages
    for name in ("keep.txt", "mode.txt", "ren.txt", "gone.txt", "pages.bin", "trunc.txt"):
        write_file(os.path.join(base, name), old)
    problems = []
    for model, seed in [("strict", 1), ("strict", 2)] + [("ext4", s) for s in range(1, 7)]:
        found = []
        run = os.path.join(scratch, f"model-{model}-{seed}")
        first = Mount(fs_bin, run + "-a", source=base, model=model, seed=seed, cut_image=run + ".img",
                      count=run + ".count")
        m = first.point
        before = os.stat(os.path.join(m, "keep.txt"))
        gen = generation(os.path.join(m, "keep.txt"))
        new = bytes(255 - b for b in old)
        with open(os.path.join(m, "pages.bin"), "r+b") as f:
            f.write(new)
        expect = {}
        if model == "strict":
            write_file(os.path.join(m, "dirsynced"), b"x" * 100)
            write_file(os.path.join(m, "bothsynced"), b"y" * 100, sync=True)
            sync_dir(m)
            write_file(os.path.join(m, "unsynced"), b"z" * 100)
            write_file(os.path.join(m, "filesynced"), b"w" * 100, sync=True)
            os.truncate(os.path.join(m, "trunc.txt"), 0)
            os.chmod(os.path.join(m, "mode.txt"), 0o600)
            os.rename(os.path.join(m, "ren.txt"), os.path.join(m, "ren2.txt"))
            os.setxattr(os.path.join(m, "keep.txt"), "user.t", b"1")
            fd = os.open(os.path.join(m, "keep.txt"), os.O_RDONLY)
            os.fsync(fd)
            os.close(fd)
            expect = {"dirsynced": b"", "bothsynced": b"y" * 100, "unsynced": errno.ENOENT,
                      "filesynced": errno.ENOENT, "trunc.txt": old, "ren.txt": old, "ren2.txt": errno.ENOENT}
        else:
            write_file(os.path.join(m, "early"), b"e" * 100)
            os.rename(os.path.join(m, "ren.txt"), os.path.join(m, "ren2.txt"))
            write_file(os.path.join(m, "synced"), b"s" * 5000, sync=True)  # commits the two before
            os.unlink(os.path.join(m, "gone.txt"))  # then three journalled changes, in order
            os.rename(os.path.join(m, "mode.txt"), os.path.join(m, "mode2.txt"))
            os.chmod(os.path.join(m, "trunc.txt"), 0o600)
            expect = {"synced": b"s" * 5000, "ren.txt": errno.ENOENT, "ren2.txt": old}
        first.cut()
        second = Mount(fs_bin, run + "-b", image=run + ".img", model=model)
        first.unmount()
        m = second.point
        for name, want in expect.items():
            if read(os.path.join(m, name)) != want:
                found.append(f"{name}: {read(os.path.join(m, name))!r:.60} instead of {want!r:.60}")
        if not pages_are_either(read(os.path.join(m, "pages.bin")), old, new):
            found.append("pages.bin: a page that is neither the old one nor the new one")
        after = os.stat(os.path.join(m, "keep.txt"))
        if (after.st_ino, generation(os.path.join(m, "keep.txt"))) != (before.st_ino, gen):
            found.append("keep.txt: inode number or generation changed across the restart")
        if after.st_dev == before.st_dev:
            found.append("the device number did not change across the restart")
        if model == "strict":
            if os.stat(os.path.join(m, "mode.txt")).st_mode & 0o777 != 0o644:
                found.append("mode.txt: an unsynced chmod survived")
            if os.getxattr(os.path.join(m, "keep.txt"), "user.t") != b"1":
                found.append("keep.txt: a synced extended attribute was lost")
        else:
            early = read(os.path.join(m, "early"))
            if not isinstance(early, bytes) or len(early) != 100 or set(early) - {0, ord("e")}:
                found.append(f"early: {early!r:.40} after a later fsync committed its creation")
            landed = [not os.path.exists(os.path.join(m, "gone.txt")), os.path.exists(os.path.join(m, "mode2.txt")),
                      os.path.exists(os.path.join(m, "trunc.txt"))
                      and os.stat(os.path.join(m, "trunc.txt")).st_mode & 0o777 == 0o600]
            if landed != sorted(landed, reverse=True):
                found.append(f"journal landed out of order: {landed}")
        second.unmount()
        problems += [f"{model} seed {seed}: {p}" for p in found]
    return problems
