#!/usr/bin/env python3
"""check reads the answer the desktop's real permission store keeps for a snap Firefox.

The store (xdg-desktop-portal's xdg-permission-store, started by D-Bus activation on a private
session bus from dbus-run-session) writes its webextensions table into the scratch
XDG_DATA_HOME, as the portal does once the user has answered; /snap/firefox and
/snap/thunderbird stand in below QUILL_SETUP_SYSTEM_ROOT. Each state is then read back by the
built quill-host-setup: no file yet (unknown), refused, granted (with the grant command `check`
advised, done through the store), and not asked (an entry for another app, or none).

Usage: portal_store_test.py BIN_DIR. Without the store or the bus tools: exit status 77
(skipped), or 1 in CI.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing", "browser"))
from host_setup import ScratchHome  # noqa: E402

SKIPPED = 77
STORE = "/usr/libexec/xdg-permission-store"
ADDON_ID = "quill@example.com"
NAME = "com.quill.portal_test"
OTHER = "com.quill.portal_other"
UNREGISTERED = "com.quill.portal_unregistered"


def exit_unless_installed():
    missing = [tool for tool in ("dbus-run-session", "gdbus", STORE) if not shutil.which(tool)]
    if not missing:
        return
    if os.environ.get("CI"):
        print(f"FAILED: missing {', '.join(missing)} in CI (scripts/setup.sh installs them)",
              flush=True)
        sys.exit(1)
    print(f"SKIPPED: missing {', '.join(missing)} (scripts/setup.sh installs them): the portal's "
          "permission was NOT read from a file the real store wrote", flush=True)
    sys.exit(SKIPPED)


class Scratch(ScratchHome):
    """The scratch home, with a data folder of its own for the store's file and the two snaps."""

    def __init__(self, folder, bin_dir):
        super().__init__(folder, bin_dir)
        self.data = os.path.join(folder, "data")
        self.env["XDG_DATA_HOME"] = self.data
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # never the user's own store
        for snap in ("firefox", "thunderbird"):
            os.makedirs(os.path.join(folder, "machine", "snap", snap))

    def set_permission(self, name, app, word):
        """What `flatpak permission-set webextensions NAME APP WORD` asks of the store; it
        answers once the file is written."""
        subprocess.run(
            ["dbus-run-session", "--", "gdbus", "call", "--session",
             "--dest", "org.freedesktop.impl.portal.PermissionStore",
             "--object-path", "/org/freedesktop/impl/portal/PermissionStore",
             "--method", "org.freedesktop.impl.portal.PermissionStore.SetPermission",
             "webextensions", "true", name, app, f"['{word}']"],
            env=self.env, check=True, stdout=subprocess.DEVNULL)

    def snaps(self, name):
        """check --json's entries for the two snaps, and the line check prints for Firefox's."""
        browsers = ("--browser", "firefox", "--browser", "thunderbird", "--name", name)
        report = json.loads(self.setup("check", "--json", *browsers).stdout)
        entries = {entry["browser"]: entry for entry in report["browsers"]}
        lines = self.setup("check", *browsers).stdout.splitlines()
        line = next(line for line in lines if line.startswith("firefox (snap): "))
        assert entries["firefox"]["portal_permission"] is None, entries  # not a snap
        return entries["firefox (snap)"], entries["thunderbird (snap)"], line


def main():
    exit_unless_installed()
    folder = tempfile.mkdtemp(prefix="quill-portal-store-")
    try:
        scratch = Scratch(folder, sys.argv[1])
        for name in (NAME, OTHER):
            installed = scratch.setup("install", "--browser", "firefox", "--browser",
                                      "thunderbird", "--firefox-extension", ADDON_ID,
                                      "--name", name)
            assert installed.returncode == 0, "install failed"
        grant = f"flatpak permission-set webextensions {NAME} snap.firefox yes"

        # The store has written nothing yet: the answer is unknown, and said to be.
        firefox, _, text = scratch.snaps(NAME)
        assert firefox["status"] == "ok" and firefox["portal_permission"] is None, firefox
        assert "could not be read" in firefox["note"] and grant in firefox["note"], firefox

        scratch.set_permission(NAME, "snap.firefox", "no")
        assert os.path.isfile(os.path.join(scratch.data, "flatpak", "db", "webextensions"))
        firefox, thunderbird, text = scratch.snaps(NAME)
        assert firefox["portal_permission"] == "refused", firefox
        assert firefox["status"] == "broken" and not firefox["reaches_host"], firefox
        assert firefox["browser_message"] == f"No such native application {NAME}", firefox
        assert firefox["advice"] == f"run: {grant}", firefox
        assert thunderbird["portal_permission"] == "not asked", thunderbird  # another app
        assert thunderbird["status"] == "ok", thunderbird
        assert text.startswith("firefox (snap): broken:") and f"To fix: run: {grant}" in text, text

        # The command check advised, as the store takes it.
        scratch.set_permission(NAME, "snap.firefox", "yes")
        scratch.set_permission(NAME, "snap.thunderbird", "no")
        firefox, thunderbird, text = scratch.snaps(NAME)
        assert firefox["portal_permission"] == "granted" and firefox["status"] == "ok", firefox
        assert firefox["reaches_host"] and firefox["advice"] is None, firefox
        assert thunderbird["portal_permission"] == "refused", thunderbird
        assert "permission-set" not in text and "lets the snap start it" in text, text

        # A host the store has no entry for: the portal will ask.
        firefox, thunderbird, _ = scratch.snaps(OTHER)
        assert firefox["portal_permission"] == "not asked" and firefox["status"] == "ok", firefox
        assert thunderbird["portal_permission"] == "not asked", thunderbird

        # Refused for a host that is not registered at all: that comes first, the grant after.
        scratch.set_permission(UNREGISTERED, "snap.firefox", "no")
        firefox, _, _ = scratch.snaps(UNREGISTERED)
        assert firefox["status"] == "not registered", firefox
        assert firefox["portal_permission"] == "refused", firefox
        assert "quill-host-setup install" in firefox["advice"], firefox
        assert f"permission-set webextensions {UNREGISTERED} snap.firefox yes" in firefox["note"]
        print("PASSED: check read each answer the real permission store wrote", flush=True)
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
