#!/usr/bin/env python3
"""quill-host driven by a real Firefox (Debian's firefox-esr): the host registered with
`quill-host-setup install --browser firefox` in a scratch home, reached by the test add-on
(testing/browser/firefox-extension) through sendNativeMessage and connectNative. Firefox reads
other folders than Chromium, another manifest key (allowed_extensions) and starts the host with
other arguments (the manifest's path and the add-on's id).

One Firefox start per phase, since the host inherits the browser's environment: nothing
running; the stand-in desktop program running; after `remove`, the host missing as `check`
says. After each phase no quill-host may be left.

Usage: firefox_test.py BIN_DIR (quill-host, quill-host-setup, stand-in-gui). Without Firefox:
exit status 77 (skipped), or 1 in CI.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing", "browser"))
from firefox import RESULTS_HOST, Firefox, exit_unless_installed, write_results_host  # noqa: E402
from host_setup import ScratchHome  # noqa: E402
from processes import running  # noqa: E402

HOST = "com.quill.host"
NOT_RUNNING = {"ok": False, "error": "quill is not running"}
TOKEN = "stand-in-token"
WS_TOKEN = {"ok": True, "token": TOKEN, "ws_port": 9000}
DOWNLOAD = {"type": "add-download", "url": "https://example.test/a.zip"}
DOWNLOADING = {"ok": True, "type": "add-download"}
THREE = [{"type": "ping"}, {"type": "ws-token"}, DOWNLOAD]

bin_dir = None


def program(name):
    return os.path.join(bin_dir, name)


def send(message, host=HOST):
    return {"how": "send", "host": host, "message": message}


def converse(messages, host=HOST):
    return {"how": "converse", "host": host, "messages": messages}


class FirefoxReachesTheHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="quill-firefox-")
        cls.home = ScratchHome(cls.scratch, bin_dir)
        cls.home.register(browser="firefox")
        results_host = os.path.join(cls.scratch, "results-host")
        write_results_host(results_host)
        cls.home.register(name=RESULTS_HOST, host=results_host, browser="firefox")
        # Where Firefox keeps its profiles: the browser is here as far as check can tell.
        cls.firefox = Firefox(os.path.join(cls.home.env["HOME"], ".mozilla", "firefox", "test"),
                              os.path.join(cls.scratch, "firefox"))
        cls.log = open(os.path.join(cls.scratch, "firefox.log"), "wb")

    @classmethod
    def tearDownClass(cls):
        cls.log.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def run_phase(self, steps, config=None):
        """Firefox started once with the desktop program's configuration folder `config` (a
        fresh empty one when None) and nothing it could start."""
        config = config or tempfile.mkdtemp(prefix="config-", dir=self.scratch)
        env = dict(self.home.env, QUILL_CONFIG=config,
                   QUILL_GUI_BIN=os.path.join(self.scratch, "none"))
        results = self.firefox.run(steps, env, self.log)
        print(f"Firefox's results: {results}", flush=True)
        self.assertEqual(running(program("quill-host"), "QUILL_CONFIG=" + config), [],
                         "a quill-host was left running")
        return results

    def test_1_nothing_running(self):
        results = self.run_phase([send({"type": "ping"}), converse(THREE),
                                  send({"type": "ping"}, "com.quill.missing")])
        self.assertEqual(results, [
            {"reply": NOT_RUNNING},
            {"reply": [NOT_RUNNING] * 3},
            {"error": "No such native application com.quill.missing"},
        ])

    def test_2_a_request_is_relayed_through_the_desktop_program(self):
        config = tempfile.mkdtemp(prefix="stand-in-", dir=self.scratch)
        stand_in_log = os.path.join(config, "requests.log")
        stand_in = subprocess.Popen(
            [program("stand-in-gui"), "--config", config],
            env=dict(os.environ, STAND_IN_TOKEN=TOKEN, STAND_IN_WS_PORT="9000",
                     STAND_IN_LOG=stand_in_log, STAND_IN_LIFETIME_MS="120000"))
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(os.path.join(config, "ipc.json")):
                self.assertLess(time.monotonic(), deadline, "the stand-in wrote no record")
                time.sleep(0.05)
            results = self.run_phase([send(DOWNLOAD), converse(THREE)], config)
        finally:
            stand_in.kill()
            stand_in.wait()
        self.assertEqual(results, [{"reply": DOWNLOADING},
                                   {"reply": [{"ok": True}, WS_TOKEN, DOWNLOADING]}])
        with open(stand_in_log, encoding="utf-8") as f:
            relayed = [json.loads(line) for line in f if line.strip()]
        self.assertEqual(relayed.count(dict(DOWNLOAD, token=TOKEN)), 2)

    def test_3_after_remove_the_host_is_missing_as_check_says(self):
        self.assertEqual(self.home.setup("remove", "--browser", "firefox").returncode, 0)
        checked = self.home.setup("check", "--browser", "firefox")
        self.assertEqual(checked.returncode, 1)
        self.assertIn("firefox: not registered", checked.stdout)
        missing = f"No such native application {HOST}"
        self.assertIn(missing, checked.stdout)
        results = self.run_phase([send({"type": "ping"}), converse([{"type": "ping"}])])
        self.assertEqual(results, [{"error": missing}, {"error": missing}])


def main():
    global bin_dir
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    exit_unless_installed()
    bin_dir = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
