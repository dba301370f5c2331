"""The process table, as /proc shows it."""

import os


def running(program):
    """Ids of the live processes whose image is the program file (a zombie has no image and
    counts as gone)."""
    image = os.path.realpath(program)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == image:
                found.append(int(entry))
        except OSError:
            continue
    return found
