"""Figures of the code that the harnesses and benchmarks wait by, read from
the source where each is stated, so that none is copied."""

import os
import re

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def _stated(path, pattern):
    with open(os.path.join(_ROOT, path)) as f:
        found = re.search(pattern, f.read())
    if found is None:
        raise RuntimeError(f"{path} no longer states what {pattern!r} looks for")
    return int(found.group(1))


# Seconds: how long a run waits, in all, for what other processes hold.
LOCK_DEADLINE = _stated("src/dos/fs/include/dos/file_lock.h", r"kLockDeadline\{(\d+)\}")
# Seconds: how long a command that was passed a stop signal has to end.
STOP_GRACE = _stated("src/dos/process/include/dos/termination.h", r"kStopGraceSeconds = (\d+);")
