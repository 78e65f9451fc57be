"""What the fault harnesses share: running a tool, and reading an ARJ main header."""

import struct
import subprocess
import zlib

DEBIAN_ARJ = "/usr/bin/arj"
TEMP_PREFIX = ".zelvo-arj-"  # how arj names the new archive before renaming it over the old


def sh(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def arj_main_header(data):
    """(comment, offset after the main header and its extended headers), or None."""
    if len(data) < 8 or data[:2] != b"\x60\xea":
        return None
    size = struct.unpack_from("<H", data, 2)[0]
    basic = data[4:4 + size]
    if len(basic) != size or len(data) < 8 + size or zlib.crc32(basic) != struct.unpack_from("<I", data, 4 + size)[0]:
        return None
    strings = basic[basic[0]:].split(b"\0")
    if len(strings) < 2:
        return None
    at = 8 + size
    while True:
        if at + 2 > len(data):
            return None
        ext = struct.unpack_from("<H", data, at)[0]
        at += 2
        if ext == 0:
            return strings[1], at
        at += ext + 4
