"""The uploader's moves against what zelvo puts back, for uploader_harness.

bait    Root has a file (ROOT.DAT) or a directory (ROOTDIR) of his own in
        up/. The uploader watches one of his guarded archives, his bait
        (RO.ZIP or HIDDEN.ARJ, which /R clears), with inotify; the moment the
        run changes its attributes he renames root's file over it, or
        exchanges root's directory with it. Root's entry must keep its own
        mode, extended attributes and modification time: what zelvo saved
        from the bait goes back on the bait, or on the file that arj made
        from it, and never on root's.
out     The uploader watches up/SUB; the moment the run opens it he
        moves SUB into a directory of his own beside the tree. What
        the run had not reached yet stays exactly as it was (mode, extended
        attributes, modification and change times, bytes), the archive in
        hand at the move gets its own bits and time back, and no file is
        made there.

Each round puts the tree back as it was for the next.
"""

import ctypes
import os
import select
import stat
import tempfile

IN_ATTRIB, IN_OPEN = 0x4, 0x20
RENAME_EXCHANGE = 2
ROOT_TIME = 1_222_222_222_222_222_222
WAIT = 30  # seconds the uploader waits for his moment: a guard against hanging


def _facts(path):
    st = os.lstat(path)
    xattrs = {n: os.getxattr(path, n, follow_symlinks=False) for n in os.listxattr(path, follow_symlinks=False)}
    return (stat.S_IMODE(st.st_mode), xattrs, st.st_mtime_ns)


def _bytes(path):
    with open(path, "rb") as f:
        return f.read()


class _Uploader:
    """A process of nobody's that waits for an inotify event on watched and
    then makes move() (as nobody). done() says whether he made it."""

    def __init__(self, uid, watched, mask, move):
        ready_r, ready_w = os.pipe()
        self.result_r, result_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            said = b"x"
            try:
                os.close(ready_r)
                os.close(self.result_r)
                os.setgroups([])
                os.setgid(uid)
                os.setuid(uid)
                libc = ctypes.CDLL(None, use_errno=True)
                fd = libc.inotify_init1(os.O_CLOEXEC)
                if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(watched), mask) < 0:
                    raise OSError(ctypes.get_errno(), "inotify")
                os.write(ready_w, b"k")
                if select.select([fd], [], [], WAIT)[0]:
                    move()
                    said = b"k"
            except OSError as e:
                said = f"{e}".encode()
            os.write(result_w, said)
            os._exit(0)
        os.close(ready_w)
        os.close(result_w)
        self.ready = os.read(ready_r, 64) == b"k"
        os.close(ready_r)

    def done(self):
        said = os.read(self.result_r, 4096)
        os.close(self.result_r)
        os.waitpid(self.pid, 0)
        return said == b"k", said.decode(errors="replace")


class BaitMove:
    name = "bait"

    def __init__(self, uid):
        self.uid = uid

    def round(self, rng, root, runs, number, most):
        up = os.path.join(root, "up")
        bait_name = "RO.ZIP" if number % 2 else "HIDDEN.ARJ"
        directory = rng.random() < 0.5
        bait, victim = os.path.join(up, bait_name), os.path.join(up, "ROOTDIR" if directory else "ROOT.DAT")
        st = os.lstat(bait)
        kept = (_bytes(bait), _facts(bait), st.st_atime_ns)
        if directory:
            os.mkdir(victim, 0o755)
        else:
            with open(victim, "wb") as f:
                f.write(b"root's own file\n")
            os.chmod(victim, 0o644)
        os.utime(victim, ns=(ROOT_TIME, ROOT_TIME))
        before = _facts(victim)
        libc = ctypes.CDLL(None, use_errno=True)

        def move():
            if directory:
                if libc.renameat2(-100, os.fsencode(victim), -100, os.fsencode(bait), RENAME_EXCHANGE) != 0:
                    raise OSError(ctypes.get_errno(), "exchanging")
            else:
                os.rename(victim, bait)

        uploader = _Uploader(self.uid, bait, IN_ATTRIB, move)
        status, err, took = runs.run(number, WAIT + 30) if uploader.ready else (None, "", 0)
        moved, said = uploader.done()
        wrong = [] if moved else [f"the uploader made no move: {said}"]
        if status is None:
            wrong.append("the run did not end by itself")
        elif moved and _facts(bait) != before:
            wrong.append(f"root's {'directory' if directory else 'file'} took bits or time: "
                         f"{_facts(bait)} for {before}")
        # The tree as it was: the bait back, root's entry gone.
        for path in (bait, victim):
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            elif os.path.lexists(path):
                os.unlink(path)
        data, (mode, xattrs, mtime), atime = kept
        with open(bait, "xb") as f:
            f.write(data)
        for name, value in xattrs.items():
            os.setxattr(bait, name, value)
        os.chown(bait, self.uid, self.uid)
        os.chmod(bait, mode)
        os.utime(bait, ns=(atime, mtime))
        what = f"{bait_name} swapped for root's {'directory' if directory else 'file'}"
        return wrong, f"{what}, {took:.1f} s, status {status}"


class OutMove:
    name = "out"

    def __init__(self, uid):
        self.uid = uid

    def round(self, rng, root, runs, number, most):
        sub = os.path.join(root, "up", "SUB")
        # His own directory, beside the tree (on the same file system).
        home = tempfile.mkdtemp(prefix="zelvo-uploader-home-", dir=os.path.dirname(root))
        os.chown(home, self.uid, self.uid)
        files = sorted(os.path.relpath(os.path.join(top, n), sub) for top, _, names in os.walk(sub) for n in names)
        before = {rel: (_facts(os.path.join(sub, rel)), _bytes(os.path.join(sub, rel)),
                        os.lstat(os.path.join(sub, rel)).st_ctime_ns) for rel in files}
        moved_to = os.path.join(home, "SUB")

        uploader = _Uploader(self.uid, sub, IN_OPEN, lambda: os.rename(sub, moved_to))
        status, err, took = runs.run(number, WAIT + 30) if uploader.ready else (None, "", 0)
        moved, said = uploader.done()
        wrong = [] if moved else [f"the uploader made no move: {said}"]
        if status is None:
            wrong.append("the run did not end by itself")
        if moved:
            now = sorted(os.path.relpath(os.path.join(top, n), moved_to)
                         for top, _, names in os.walk(moved_to) for n in names)
            if now != files:
                wrong.append(f"names in the moved directory: {now}, not {files}")
            # Only the archive in hand at the move may have been changed, and
            # its bits and time put back (its change time shows it).
            changed = [rel for rel in files if rel in now and (
                _bytes(os.path.join(moved_to, rel)) != before[rel][1] or
                os.lstat(os.path.join(moved_to, rel)).st_ctime_ns != before[rel][2])]
            if len(changed) > 1:
                wrong.append(f"changed once moved out: {', '.join(changed)}")
            for rel in files:
                if rel in now and _facts(os.path.join(moved_to, rel)) != before[rel][0]:
                    wrong.append(f"{rel}: bits or time not its own: {_facts(os.path.join(moved_to, rel))}")
            os.rename(moved_to, sub)
        os.rmdir(home)
        return wrong, f"up/SUB moved out, {took:.1f} s, status {status}"
