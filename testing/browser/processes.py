"""The process table, as /proc shows it."""

import os


def running(program, environment_entry=None):
    """Ids of the live processes whose image is the program file and, when an entry such as
    "NAME=value" is given, whose environment holds it: other tests may run the same program
    at the same time. A zombie has no image and counts as gone."""
    image = os.path.realpath(program)
    wanted = environment_entry.encode() if environment_entry else None
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != image:
                continue
            if wanted is not None:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if wanted not in f.read().split(b"\0"):
                        continue
        except OSError:
            continue
        found.append(int(entry))
    return found
