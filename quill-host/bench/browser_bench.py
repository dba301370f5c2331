#!/usr/bin/env python3
"""Benchmark (not a test): the median sendNativeMessage round trip of quill-host answering a
ping with nothing running, beside bare-host (tools/bare_host.cc), which answers every message
with the same fixed reply and parses nothing. Both are registered with quill-host-setup and
timed in the same headless Chromium, in alternating batches, so a busy moment of the machine
falls on both. The target: quill-host within 1.2 times the bare host.

Usage: browser_bench.py BIN_DIR [ROUND_TRIPS_PER_HOST]  (scripts/browser-bench.sh builds the
release programs and runs it).
"""

import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing", "browser"))
from chromium import Chromium, exit_unless_installed  # noqa: E402
from host_setup import ScratchHome  # noqa: E402

HOSTS = {"quill-host": "com.quill.host", "bare-host": "com.quill.bare"}
BATCH = 10


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    exit_unless_installed()
    bin_dir = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 200
    scratch = tempfile.mkdtemp(prefix="quill-browser-bench-")
    try:
        home = ScratchHome(scratch, bin_dir)
        home.register()
        home.register(name=HOSTS["bare-host"], host=os.path.join(bin_dir, "bare-host"))
        # Nothing running, and nothing the host could start.
        env = dict(home.env, QUILL_GUI_BIN=os.path.join(scratch, "none"))
        with open(os.path.join(scratch, "browser.log"), "wb") as log:
            browser = Chromium(home.user_data_dir, env, log)
            try:
                times = {program: [] for program in HOSTS}
                for _ in range(2):  # warm-up: the first starts pay for cold caches
                    for name in HOSTS.values():
                        browser.evaluate(f'roundTrips("{name}", {{type: "ping"}}, {BATCH})')
                for _ in range(0, count, BATCH):
                    for program, name in HOSTS.items():
                        times[program] += browser.evaluate(
                            f'roundTrips("{name}", {{type: "ping"}}, {BATCH})')
            finally:
                browser.close()
        medians = {program: statistics.median(values) for program, values in times.items()}
        for program, values in times.items():
            print(f"{program:11} median {medians[program]:7.2f} ms   "
                  f"(min {min(values):.2f}, max {max(values):.2f}, {len(values)} round trips)")
        ratio = medians["quill-host"] / medians["bare-host"]
        print(f"quill-host / bare-host: {ratio:.2f}x (target: at most 1.2x)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
