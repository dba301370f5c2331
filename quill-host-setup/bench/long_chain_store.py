#!/usr/bin/env python3
"""How long `quill-host-setup check` takes over a permission store file made to be slow: a
table of about 2 MB whose items form one long chain of parents, none of them the host looked
for. Prints the time; not a test (the answer it gets is tested in portal_permission_test).

Usage: long_chain_store.py BIN_DIR [MEGABYTES]
       long_chain_store.py --write FILE ITEMS   (only the file, e.g. a fuzz seed)
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

NO_PARENT = 0xFFFFFFFF


def item(parent, key_at, key_size, kind, start, end):
    return struct.pack("<IIIHcxII", 0, parent, key_at, key_size, kind, start, end)


def long_chain_store(items, key=b"org.other"):
    """GVDB bytes: the root table holds "main", whose items each name the next as parent;
    only the last has a key, so every item's key is `key` and each lookup walks the chain."""
    root, main = 24, 24 + 8 + 24
    main_end = main + 8 + 24 * items
    keys = main_end
    value = (keys + 4 + len(key) + 7) // 8 * 8
    entry = b"\0"  # no valid entry: the walk is what is measured
    out = bytearray(b"GVariant" + struct.pack("<IIII", 0, 0, root, main))
    out += struct.pack("<II", 0, 0) + item(NO_PARENT, keys, 4, b"H", main, main_end)
    out += struct.pack("<II", 0, 0)
    for i in range(items):
        last = i + 1 == items
        out += item(NO_PARENT if last else i + 1, keys + 4, len(key) if last else 0, b"v",
                    value, value + len(entry))
    out += b"main" + key
    out += b"\0" * (value - len(out)) + entry
    return bytes(out)


def main():
    if sys.argv[1] == "--write":
        with open(sys.argv[2], "wb") as f:
            f.write(long_chain_store(int(sys.argv[3])))
        return 0
    bin_dir = sys.argv[1]
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 2
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "data")
        os.makedirs(os.path.join(data, "flatpak", "db"))
        os.makedirs(os.path.join(scratch, "machine", "snap", "firefox"))
        os.makedirs(os.path.join(scratch, "home"))
        store = long_chain_store(int(megabytes * 1024 * 1024) // 24)
        with open(os.path.join(data, "flatpak", "db", "webextensions"), "wb") as f:
            f.write(store)
        env = dict(os.environ, HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=data,
                   QUILL_SETUP_SYSTEM_ROOT=os.path.join(scratch, "machine"))
        started = time.monotonic()
        result = subprocess.run(
            [os.path.join(bin_dir, "quill-host-setup"), "check", "--browser", "firefox", "--json"],
            env=env, capture_output=True, text=True, timeout=600)
        took = time.monotonic() - started
    notes = [b.get("note", "") for b in json.loads(result.stdout)["browsers"]]
    print(f"store file: {len(store)} bytes; check took {took:.3f} s")
    print("note: " + " | ".join(n for n in notes if n))
    return 0


if __name__ == "__main__":
    sys.exit(main())
