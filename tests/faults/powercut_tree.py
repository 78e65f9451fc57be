"""The power-cut sweep's tree: 20 ZIP and 20 ARJ archives over three
directories, what each is made of, and how a tree's files are copied and
described (bytes, mode, owner, user.DOSATTRIB, mtime)."""

import os
import shutil
import subprocess
import zlib

from archive_bytes import DEBIAN_ARJ, sh

DAY = 86400
YEAR_2000 = 946728000  # 2000-01-01 12:00:00 UTC, an even second as DOS keeps it
DIRS = ["", "SUB1", "SUB2/DEEP"]
COMMENT = (b"Power cut sweep comment, line one\r\n"
           b"Line two of the new comment, a little longer than the first\r\n"
           b"Three\r\n")
OTHER_OWNER = 1000


class Archive:
    """One archive of the tree and the attributes it starts with."""

    def __init__(self, kind, number, size, old, mode, dosattrib, owner, mtime):
        self.kind, self.number, self.size, self.old = kind, number, size, old
        self.mode, self.dosattrib, self.owner, self.mtime = mode, dosattrib, owner, mtime
        stem = ("Z" if kind == "zip" else "A") + f"{number:02d}"
        self.rel = os.path.join(DIRS[number % len(DIRS)], stem + "." + kind.upper())
        self.members = {}  # name -> CRC-32


def text(rng, length):
    out = bytearray()
    while len(out) < length:
        out += bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 70))) + b"\r\n"
    return bytes(out[:length])


def plan(rng):
    """The 40 archives: sizes from 3 KB to 300 KB, old comments none, short
    or long, some read-only, hidden, owned by another user."""
    archives = []
    for kind in ("zip", "arj"):
        for i in range(20):
            size = int(3_000 * 100 ** (i / 19))
            old = [b"", b"old comment\r\n", text(rng, 1500)][i % 3]
            mode = 0o444 if i % 4 == 1 else 0o644
            dosattrib = b"0x22" if i % 5 == 2 else b"0x20" if i % 5 == 4 else None
            owner = OTHER_OWNER if i % 6 == 3 else 0
            mtime = YEAR_2000 + i * 9 * DAY + (i * 3607) % DAY // 2 * 2
            archives.append(Archive(kind, i + 1, size, old, mode, dosattrib, owner, mtime))
    return archives


def build(rng, root, archives):
    """Makes the archives in root with Info-ZIP zip and Debian's arj."""
    src = os.path.join(os.path.dirname(root), "members")
    os.makedirs(src, exist_ok=True)
    for d in DIRS:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    with open(os.path.join(root, "CMT.TXT"), "wb") as f:
        f.write(COMMENT)
    for a in archives:
        body = {"random.bin": rng.randbytes(a.size // 2), "text.txt": text(rng, a.size - a.size // 2)}
        for name, data in body.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        a.members = {n: zlib.crc32(b) for n, b in body.items()}
        with open(os.path.join(src, "old.txt"), "wb") as f:
            f.write(a.old)
        path = os.path.join(root, a.rel)
        if a.kind == "zip":
            subprocess.run(["zip", "-q", "-X", path, *body], cwd=src, check=True)
            if a.old:
                subprocess.run(["zip", "-q", "-z", path], input=a.old, cwd=src, check=True)
        else:
            sh([DEBIAN_ARJ, "a", "-y", path, *body], cwd=src, check=True, stdin=subprocess.DEVNULL)
            if a.old:
                sh([DEBIAN_ARJ, "c", path, "-zold.txt", "-y"], cwd=src, check=True, stdin=subprocess.DEVNULL)
        if a.dosattrib is not None:
            os.setxattr(path, "user.DOSATTRIB", a.dosattrib)
        os.chown(path, a.owner, a.owner)
        os.chmod(path, a.mode)
        os.utime(path, ns=(a.mtime * 10**9, a.mtime * 10**9))
    shutil.rmtree(src)


def copy_tree(src, dst):
    """A copy that keeps everything the sweep looks at: bytes, mode, owner,
    user.* attributes and times to the nanosecond."""
    os.makedirs(dst, exist_ok=True)
    for top, dirs, files in os.walk(src):
        rel = os.path.relpath(top, src)
        for d in dirs:
            os.makedirs(os.path.join(dst, rel, d), exist_ok=True)
        for name in files:
            s, d = os.path.join(top, name), os.path.join(dst, rel, name)
            shutil.copyfile(s, d)
            st = os.stat(s)
            for x in os.listxattr(s):
                if x.startswith("user."):
                    os.setxattr(d, x, os.getxattr(s, x))
            os.chown(d, st.st_uid, st.st_gid)
            os.chmod(d, st.st_mode & 0o7777)
            os.utime(d, ns=(st.st_atime_ns, st.st_mtime_ns))


def facts(path):
    """(bytes, mode, uid, gid, user.DOSATTRIB, mtime in ns) of a file."""
    st = os.stat(path)
    try:
        attrib = os.getxattr(path, "user.DOSATTRIB")
    except OSError:
        attrib = None
    with open(path, "rb") as f:
        data = f.read()
    return data, st.st_mode & 0o7777, st.st_uid, st.st_gid, attrib, st.st_mtime_ns


def names(root):
    """Every file and directory under root, relative."""
    out = set()
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root)
        for n in dirs + files:
            out.add(os.path.normpath(os.path.join(rel, n)))
    return out
