#!/usr/bin/env python3
"""quill-host driven by a real browser: headless Chromium loads a test extension, which reaches
the built host through the browser's native messaging, and the host reaches the stand-in
desktop program (or starts it).

Usage: browser_test.py QUILL_HOST STAND_IN_GUI. Exits 77 (skipped) when no Chromium is installed.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing", "browser"))
from chromium import Chromium, exit_unless_installed, extension_id  # noqa: E402

HOST_NAME = "com.quill.host"


class BrowserTest(unittest.TestCase):
    host = None
    stand_in = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="quill-browser-")
        cls.config = os.path.join(cls.scratch, "config")
        os.makedirs(cls.config)
        profile = os.path.join(cls.scratch, "profile")
        # A Chromium-family browser reads <user data dir>/NativeMessagingHosts.
        hosts = os.path.join(profile, "NativeMessagingHosts")
        os.makedirs(hosts)
        with open(os.path.join(hosts, HOST_NAME + ".json"), "w", encoding="utf-8") as f:
            json.dump({"name": HOST_NAME, "description": "Quill Download Manager browser bridge",
                       "path": cls.host, "type": "stdio",
                       "allowed_origins": [f"chrome-extension://{extension_id()}/"]}, f)
        # The browser hands its environment to the host, and the host to what it starts.
        env = dict(os.environ, QUILL_CONFIG=cls.config, QUILL_GUI_BIN=cls.stand_in,
                   STAND_IN_WS_PORT="9000", STAND_IN_LIFETIME_MS="60000")
        cls.browser_log = open(os.path.join(cls.scratch, "browser.log"), "w")
        cls.browser = Chromium(profile, env, cls.browser_log)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.browser_log.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def evaluate(self, expression):
        return self.browser.evaluate(expression)

    def requests_seen(self):
        path = os.path.join(self.config, "stand-in-requests.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    # The tests run in name order: the desktop program is absent, then started by the host.
    def test_1_a_ping_without_the_desktop_program_is_answered_not_running(self):
        self.assertEqual(self.evaluate('send({type: "ping"})'),
                         {"ok": False, "error": "quill is not running"})
        self.assertEqual(self.requests_seen(), [])

    def test_1_an_unregistered_host_is_not_found(self):
        self.assertEqual(self.evaluate('send({type: "ping"}, "com.quill.missing")'),
                         "rejected: Error: Specified native messaging host not found.")

    def test_2_a_request_starts_the_desktop_program_and_is_relayed(self):
        reply = self.evaluate('send({type: "add-download", url: "https://example.test/a.zip"})')
        self.assertEqual(reply, {"ok": True, "type": "add-download"})
        with open(os.path.join(self.config, "stand-in-starts.log"), encoding="utf-8") as f:
            starts = [json.loads(line) for line in f if line.strip()]
        self.assertEqual([start[1:] for start in starts], [["--minimized", "--config", self.config]])
        self.assertEqual(self.requests_seen()[-1], {
            "token": "stand-in-token", "type": "add-download", "url": "https://example.test/a.zip"})

    def test_3_ws_token_hands_out_the_running_program_s_port_and_token(self):
        self.assertEqual(self.evaluate('send({type: "ws-token"})'),
                         {"ok": True, "token": "stand-in-token", "ws_port": 9000})

    def test_3_one_port_carries_several_requests(self):
        replies = self.evaluate(
            'converse([{type: "ping"}, {type: "queue"}, {type: "ws-token"}])')
        self.assertEqual(replies, [{"ok": True}, {"ok": True, "type": "queue"},
                                   {"ok": True, "token": "stand-in-token", "ws_port": 9000}])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    exit_unless_installed()
    BrowserTest.host, BrowserTest.stand_in = (os.path.abspath(p) for p in sys.argv[1:])
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
