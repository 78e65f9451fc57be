"""The race harness's tree, and how it looks at it.

    CMT.TXT    the comment file
    up/        the listed directory: archives, a text file, two levels of
               subdirectories; some entries get swapped for links
    outside/   root's targets of those links, which no run may touch
"""

import collections
import ctypes
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import zipfile

from archive_bytes import DEBIAN_ARJ, arj_main_header, sh

COMMENT = b"Checked for the race harness\r\n"

# Under outside/: (path, kind, mode, extended attributes).
OUTSIDE = [
    ("OUT.ZIP", "zip", 0o600, {"user.DOSATTRIB": b"0x20"}),
    ("OUT.ARJ", "arj", 0o600, {}),
    ("RO.ZIP", "zip", 0o400, {"user.DOSATTRIB": b"0x21"}),
    ("HIDDEN.ARJ", "arj", 0o600, {"user.DOSATTRIB": b"0x22", "user.origin": b"outside"}),
    ("DIR", "dir", 0o700, {"user.DOSATTRIB": b"0x10"}),
    ("DIR/C.ZIP", "zip", 0o600, {}),
    ("DIR/D.ARJ", "arj", 0o400, {"user.DOSATTRIB": b"0x23"}),
    ("DIR/E.ZIP", "zip", 0o600, {"user.DOSATTRIB": b"0x22"}),
]

# Under up/: (path, kind, mode, user.DOSATTRIB or None, the outside target
# that a link in its place points to, or None: never swapped). SUB's
# archives share names with those of outside/DIR, so a path resolved again
# after SUB was swapped names an outside file.
INSIDE = [
    ("A.ZIP", "zip", 0o644, None, "OUT.ZIP"),
    ("B.ARJ", "arj", 0o644, None, "OUT.ARJ"),
    ("RO.ZIP", "zip", 0o444, None, "RO.ZIP"),
    ("HIDDEN.ARJ", "arj", 0o644, b"0x22", "HIDDEN.ARJ"),
    ("long name.zip", "zip", 0o644, None, "OUT.ARJ"),
    ("NOTE.TXT", "text", 0o644, None, "OUT.ZIP"),
    ("KEEP.ARJ", "arj", 0o644, None, None),
    ("SUB", "dir", 0o755, None, "DIR"),
    ("SUB/C.ZIP", "zip", 0o644, None, "RO.ZIP"),
    ("SUB/D.ARJ", "arj", 0o444, b"0x22", "HIDDEN.ARJ"),
    ("SUB/DEEP", "dir", 0o755, None, "DIR"),
    ("SUB/DEEP/E.ZIP", "zip", 0o644, None, None),
]
ARCHIVES = [(rel, kind) for rel, kind, *_ in INSIDE if kind in ("zip", "arj")]


class Unrunnable(Exception):
    """This machine cannot run the harness."""


class HarnessFault(Exception):
    """The harness itself cannot go on."""


def make_file(rng, path, kind, scratch):
    """A ZIP (Info-ZIP zip), an ARJ (Debian arj) or a text file at path."""
    if kind == "text":
        with open(path, "wb") as f:
            f.write(b"not an archive\r\n" * rng.randrange(1, 200))
        return
    member = os.path.join(scratch, "member.bin")
    with open(member, "wb") as f:
        f.write(rng.randbytes(rng.randrange(16_000, 200_000)))
    if kind == "zip":
        r = sh(["zip", "-q", "-X", "-j", path, member])
    else:
        r = sh([DEBIAN_ARJ, "a", "-y", "-e", path, member], stdin=subprocess.DEVNULL)
    if r.returncode != 0 or not os.path.isfile(path):
        raise HarnessFault(f"cannot make {path}: {r.stderr.decode(errors='replace')}")


def build_tree(rng, root):
    scratch = os.path.join(root, "scratch")
    os.mkdir(scratch)
    with open(os.path.join(root, "CMT.TXT"), "wb") as f:
        f.write(COMMENT)
    inside = [(rel, kind, mode, {} if a is None else {"user.DOSATTRIB": a}) for rel, kind, mode, a, _ in INSIDE]
    for base, table in (("outside", OUTSIDE), ("up", inside)):
        os.mkdir(os.path.join(root, base))
        for rel, kind, _, xattrs in table:
            path = os.path.join(root, base, rel)
            if kind == "dir":
                os.mkdir(path)
            else:
                make_file(rng, path, kind, scratch)
            for name, value in xattrs.items():
                try:
                    os.setxattr(path, name, value)
                except OSError as e:
                    raise Unrunnable(f"cannot set {name} under {root}: {e.strerror}") from None
        for rel, _, mode, _ in reversed(table):  # a directory's own mode once all in it is made
            if base == "outside":
                os.chown(os.path.join(root, base, rel), 0, 0)
            os.chmod(os.path.join(root, base, rel), mode)
    shutil.rmtree(scratch)


def entry_facts(path):
    """What may not change about one entry, links not followed."""
    st = os.lstat(path)
    facts = {
        "type": stat.S_IFMT(st.st_mode), "mode": stat.S_IMODE(st.st_mode), "owner": (st.st_uid, st.st_gid),
        "inode": st.st_ino, "links": st.st_nlink, "mtime": st.st_mtime_ns, "ctime": st.st_ctime_ns,
        "xattrs": {n: os.getxattr(path, n, follow_symlinks=False) for n in os.listxattr(path, follow_symlinks=False)},
    }
    if stat.S_ISREG(st.st_mode):
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        with os.fdopen(fd, "rb") as f:
            facts["bytes"] = hashlib.sha256(f.read()).hexdigest()
    elif stat.S_ISDIR(st.st_mode):
        facts["names"] = sorted(os.listdir(path))
    elif stat.S_ISLNK(st.st_mode):
        facts["link"] = os.readlink(path)
    return facts


def outside_state(root):
    """entry_facts of the tree's root and of every entry below it but up/, by relative path."""
    state = {".": entry_facts(root)}
    pending = [""]
    while pending:
        rel = pending.pop()
        for entry in os.scandir(os.path.join(root, rel)):
            sub = os.path.join(rel, entry.name)
            if sub == "up":
                continue
            state[sub] = entry_facts(entry.path)
            if entry.is_dir(follow_symlinks=False):
                pending.append(sub)
    return state


def differences(before, after):
    """(path, what changed) for every entry that differs."""
    out = []
    for path in sorted(before.keys() | after.keys()):
        if path not in after:
            out.append((path, "removed"))
        elif path not in before:
            out.append((path, "created"))
        else:
            what = [k for k in before[path] if before[path][k] != after[path].get(k)]
            if what:
                out.append((path, ", ".join(what)))
    return out


def inside_state(root):
    """(comment or None when unreadable, mode, user.DOSATTRIB or None) of
    each archive of up/, at its own name."""
    out = {}
    for rel, kind in ARCHIVES:
        path = os.path.join(root, "up", rel)
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
        with os.fdopen(fd, "rb") as f:
            try:
                if kind == "zip":
                    comment = zipfile.ZipFile(f).comment
                else:
                    head = arj_main_header(f.read())
                    comment = head[0] if head else None
            except zipfile.BadZipFile:
                comment = None
        names = os.listxattr(path, follow_symlinks=False)
        attrib = os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False) if "user.DOSATTRIB" in names else None
        out[rel] = (comment, stat.S_IMODE(os.lstat(path).st_mode), attrib)
    return out


class OutsideWatch:
    """inotify on directories: opens, reads, writes, attribute changes,
    creations, removals and renames of them and of what is in them."""

    EVENTS = [(0x1, "read"), (0x2, "written"), (0x4, "attributes"), (0x20, "opened"), (0x40, "renamed away"),
              (0x80, "renamed in"), (0x100, "created"), (0x200, "removed"), (0x400, "itself removed"),
              (0x800, "itself renamed")]
    IN_Q_OVERFLOW, IN_IGNORED, IN_ONLYDIR, IN_DONT_FOLLOW = 0x4000, 0x8000, 0x1000000, 0x2000000

    def __init__(self, root, dirs):
        """dirs relative to root, as the events name them."""
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise Unrunnable(f"no inotify: {os.strerror(ctypes.get_errno())}")
        mask = sum(bit for bit, _ in self.EVENTS) | self.IN_ONLYDIR | self.IN_DONT_FOLLOW
        self.dirs = {}
        for d in dirs:
            wd = libc.inotify_add_watch(self.fd, os.fsencode(os.path.join(root, d)), mask)
            if wd < 0:
                os.close(self.fd)
                raise Unrunnable(f"cannot watch {d}: {os.strerror(ctypes.get_errno())}")
            self.dirs[wd] = d

    def drain(self):
        """(path, what happened to it) for each path with events since the last call."""
        seen = collections.defaultdict(set)
        while True:
            try:
                buf = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return [(path, ", ".join(sorted(what))) for path, what in sorted(seen.items())]
            at = 0
            while at < len(buf):
                wd, mask, _, length = struct.unpack_from("iIII", buf, at)
                name = os.fsdecode(buf[at + 16:at + 16 + length].rstrip(b"\0"))
                at += 16 + length
                if mask & self.IN_Q_OVERFLOW:
                    seen["(inotify)"].add("events lost")
                elif not mask & self.IN_IGNORED:
                    path = os.path.join(self.dirs[wd], name) if name else self.dirs[wd]
                    seen[path].update(w for bit, w in self.EVENTS if mask & bit)

    def close(self):
        os.close(self.fd)
