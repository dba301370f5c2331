#!/usr/bin/env python3
"""A real Chromium starts the host that quill-host-setup registered.

The test extension (testing/browser) sends a ping with chrome.runtime.sendNativeMessage.
Chromium looks in <user data dir>/NativeMessagingHosts (testing/browser/host_setup.py says
which). After `remove` the browser must say the host is missing, and `check` must say so too.

Usage: real_browser_test.py BIN_DIR. Without Chromium: exit status 77 (skipped), or 1 in CI.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing", "browser"))
from chromium import Chromium, exit_unless_installed  # noqa: E402
from host_setup import ScratchHome  # noqa: E402


def main():
    exit_unless_installed()
    scratch = tempfile.mkdtemp(prefix="quill-real-browser-")
    try:
        home = ScratchHome(scratch, sys.argv[1])
        home.register()

        log = open(os.path.join(scratch, "chromium.log"), "wb")
        browser = Chromium(home.user_data_dir, home.env, log)
        try:
            def ping():
                return browser.evaluate('send({type: "ping"})')

            answer = ping()
            print(f"the browser's ping through the registered host: {answer}", flush=True)
            assert answer == {"ok": False, "error": "quill is not running"}, answer

            assert home.setup("remove", "--browser", "chromium").returncode == 0
            answer = ping()
            print(f"after remove: {answer}", flush=True)
            assert answer == "rejected: Error: Specified native messaging host not found.", answer
            checked = home.setup("check", "--browser", "chromium")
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
