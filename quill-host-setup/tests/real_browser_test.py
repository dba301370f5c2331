#!/usr/bin/env python3
"""A real Chromium starts the host that quill-host-setup registered.

The test extension (testing/browser) sends a ping with chrome.runtime.sendNativeMessage.
Chromium looks in <user data dir>/NativeMessagingHosts; the browser is given the user data dir
it has outside headless mode, $XDG_CONFIG_HOME/chromium (headless mode would make a temporary
one), so the folder quill-host-setup chose is on trial. After `remove` the browser must say the
host is missing, and `check` must say so too.

Usage: real_browser_test.py BIN_DIR. Exit status 77 (skipped) when Chromium is not installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing", "browser"))
from chromium import Chromium, exit_unless_installed, extension_id  # noqa: E402


def main():
    exit_unless_installed()
    bin_dir = sys.argv[1]
    setup = os.path.join(bin_dir, "quill-host-setup")
    scratch = tempfile.mkdtemp(prefix="quill-real-browser-")
    try:
        env = dict(os.environ)
        env.update(HOME=os.path.join(scratch, "home"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                   QUILL_SETUP_SYSTEM_ROOT=os.path.join(scratch, "machine"),
                   QUILL_CONFIG=os.path.join(scratch, "quill"))
        for variable in ("XDG_DATA_HOME", "QUILL_GUI_BIN", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(variable, None)
        for folder in ("home", "config", "machine", "quill"):
            os.makedirs(os.path.join(scratch, folder))

        ext_id = extension_id()

        def run_setup(*args):
            done = subprocess.run([setup, *args], env=env, capture_output=True, text=True)
            print(f"$ quill-host-setup {' '.join(args)}  -> {done.returncode}\n{done.stdout}",
                  flush=True)
            return done

        assert run_setup("install", "--browser", "chromium", "--chrome-extension", ext_id).returncode == 0
        assert run_setup("check", "--browser", "chromium").returncode == 0

        log = open(os.path.join(scratch, "chromium.log"), "wb")
        browser = Chromium(os.path.join(env["XDG_CONFIG_HOME"], "chromium"), env, log)
        try:
            def ping():
                return browser.evaluate('send({type: "ping"})')

            answer = ping()
            print(f"the browser's ping through the registered host: {answer}", flush=True)
            assert answer == {"ok": False, "error": "quill is not running"}, answer

            assert run_setup("remove", "--browser", "chromium").returncode == 0
            answer = ping()
            print(f"after remove: {answer}", flush=True)
            assert answer == "rejected: Error: Specified native messaging host not found.", answer
            checked = run_setup("check", "--browser", "chromium")
            assert checked.returncode == 1 and "chromium: not registered" in checked.stdout
        finally:
            browser.close()
            log.close()
        print("PASSED: Chromium started the host that quill-host-setup registered", flush=True)
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
