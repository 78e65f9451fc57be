"""What the power-cut sweep makes of an archive's bytes: whether unzip -t,
7z t and zipfile (ZIP) or arj t (ARJ) accept them with the original
members, which comment they hold, and a short description of any bytes
that are neither of the two states expected."""

import hashlib
import io
import os
import struct
import subprocess
import tempfile
import threading
import zipfile
import zlib

from archive_bytes import DEBIAN_ARJ, arj_main_header, sh


def zip_end(data):
    """(position, comment length) of the last end record, or None."""
    at = data.rfind(b"PK\5\6", max(0, len(data) - 65557))
    if at < 0 or at + 22 > len(data):
        return None
    return at, struct.unpack_from("<H", data, at + 20)[0]


def zip_comment(data):
    end = zip_end(data)
    return None if end is None else data[end[0] + 22:end[0] + 22 + end[1]]


def arj_comment(data):
    head = arj_main_header(data)
    return None if head is None else head[0]


def describe_zip(data, before, after):
    """A few words on ZIP bytes that are neither state expected."""
    if not data:
        return "empty file"
    end = zip_end(data)
    if end is None:
        return f"no end record ({len(data)} bytes)"
    at, length = end
    base_end = zip_end(before)
    if base_end is None or data[:at + 20] != before[:at + 20]:
        return "entries or directory changed" if data[:at] != before[:at] else "end record changed"
    extra = len(data) - (at + 22 + length)
    if extra < 0:
        return f"the end record gives a {length}-byte comment, {len(data) - at - 22} bytes follow it"
    comment = data[at + 22:at + 22 + length]
    which = ("old" if comment == zip_comment(before) else "new" if comment == zip_comment(after)
             else f"torn ({length} bytes)")
    if extra > 0:
        tail = data[at + 22 + length:]
        kind = ("0x1A padding" if tail.count(0x1A) == len(tail) else "zeros" if tail.count(0) == len(tail)
                else "bytes")
        return f"{which} comment + {extra} stray {kind} after the end record"
    return f"{which} comment"


def describe_arj(data, original, before, after):
    if not data:
        return "empty file"
    head = arj_main_header(data)
    if head is None:
        return f"bad main header ({len(data)} bytes)"
    comment, rest = head
    if data[rest:] != original[arj_main_header(original)[1]:]:
        return "entries changed after the main header"
    which = "old" if comment == arj_comment(before) else "new" if comment == arj_comment(after) else "other"
    return f"{which} comment ({len(comment)} bytes)"


class Readers:
    """The readers' verdicts on archive bytes, kept by digest: the same
    bytes always get the same verdict."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.known = {}
        self.lock = threading.Lock()

    def problems(self, kind, data, members):
        key = (kind, hashlib.sha256(data).digest())
        with self.lock:
            if key in self.known:
                return self.known[key]
        fd, path = tempfile.mkstemp(dir=self.scratch, suffix="." + kind)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            found = self.zip_problems(path, members) if kind == "zip" else self.arj_problems(path)
        finally:
            os.unlink(path)
        with self.lock:
            self.known[key] = found
        return found

    @staticmethod
    def zip_problems(path, members):
        found = []
        r = sh(["unzip", "-tqq", path], stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            found.append(f"unzip -t status {r.returncode}")
        r = sh(["7z", "t", "-bd", "-y", path], stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            found.append(f"7z t status {r.returncode}")
        try:
            with zipfile.ZipFile(path) as z:
                for name, crc in members.items():
                    if zlib.crc32(z.read(name)) != crc:
                        found.append(f"zipfile: {name} differs")
        except Exception as e:  # noqa: BLE001 - any failure of the reader is the finding
            found.append(f"zipfile: {e}")
        return found

    @staticmethod
    def arj_problems(path):
        r = sh([DEBIAN_ARJ, "t", path], stdin=subprocess.DEVNULL)
        return [] if r.returncode == 0 else [f"arj t status {r.returncode}"]


def verdict(readers, archive, data, original, before, after):
    """(state, problems) of an archive's bytes after a cut, where before and
    after are its bytes at the start and at the end of the step cut. state
    is 'old', 'new' or a description; problems is empty when the archive is
    whole with one of the two comments."""
    if data == before:
        return "old", []
    if data == after:
        return "new", []
    problems = list(readers.problems(archive.kind, data, archive.members))
    if archive.kind == "zip":
        state = describe_zip(data, before, after)
        comment = None
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as z:
                comment = z.comment
        except Exception:  # noqa: BLE001
            pass
        if comment not in (zip_comment(before), zip_comment(after)):
            problems.append("comment neither old nor new")
    else:
        state = describe_arj(data, original, before, after)
        if not state.startswith(("old", "new")):
            problems.append(state)
    return state, problems

