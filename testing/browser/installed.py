"""Whether a browser the tests drive is installed."""

import os
import shutil
import sys

SKIPPED = 77  # the exit status ctest takes for a skipped test


def which(program):
    return shutil.which(program)


def exit_unless_installed(program):
    """Without the browser a test is skipped loudly; in CI (CI set) it fails, since there
    scripts/setup.sh has installed the browser and its absence is a fault."""
    if shutil.which(program) is not None:
        return
    if os.environ.get("CI"):
        print(f"FAILED: no {program} on PATH in CI (scripts/setup.sh installs it)", flush=True)
        sys.exit(1)
    print(f"SKIPPED: no {program} on PATH (scripts/setup.sh installs it): the host was NOT "
          "tried with a real browser", flush=True)
    sys.exit(SKIPPED)
