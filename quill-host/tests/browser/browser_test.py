#!/usr/bin/env python3
"""quill-host driven by a real browser: headless Chromium loads a test extension, which reaches
the built host through the browser's native messaging, and the host reaches the stand-in
desktop program (or starts it).

Usage: browser_test.py QUILL_HOST STAND_IN_GUI. Exits 77 (skipped) when no Chromium is installed.
"""

import base64
import hashlib
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EXTENSION = os.path.join(HERE, "extension")
HOST_NAME = "com.quill.host"
SKIPPED = 77


def extension_id(manifest_path):
    """The id a browser gives an extension with a fixed key: the SHA-256 of the key, its first 32
    hex digits mapped 0-f to a-p."""
    with open(manifest_path, encoding="utf-8") as f:
        key = base64.b64decode(json.load(f)["key"])
    digest = hashlib.sha256(key).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


class DevTools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: JSON texts ended by NUL,
    commands on the browser's descriptor 3, answers and events on 4."""

    def __init__(self, args, env, stderr):
        commands_read, self._commands = os.pipe()
        self._answers, answers_write = os.pipe()

        def descriptors():
            os.dup2(commands_read, 3)
            os.dup2(answers_write, 4)

        self.process = subprocess.Popen(
            args, env=env, preexec_fn=descriptors, pass_fds=(3, 4),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
        os.close(commands_read)
        os.close(answers_write)
        self._buffer = b""
        self._next_id = 0

    def call(self, method, params=None, session=None, timeout=30):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._receive(timeout)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    def _receive(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self._buffer:
            ready, _, _ = select.select([self._answers], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError("no answer from the browser")
            data = os.read(self._answers, 1 << 16)
            if not data:
                raise EOFError("the browser closed its DevTools pipe")
            self._buffer += data
        text, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(text)

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self._commands)
        os.close(self._answers)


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
        cls.extension_id = extension_id(os.path.join(EXTENSION, "manifest.json"))
        with open(os.path.join(hosts, HOST_NAME + ".json"), "w", encoding="utf-8") as f:
            json.dump({"name": HOST_NAME, "description": "Quill Download Manager browser bridge",
                       "path": cls.host, "type": "stdio",
                       "allowed_origins": [f"chrome-extension://{cls.extension_id}/"]}, f)
        # The browser hands its environment to the host, and the host to what it starts.
        env = dict(os.environ, QUILL_CONFIG=cls.config, QUILL_GUI_BIN=cls.stand_in,
                   STAND_IN_WS_PORT="9000", STAND_IN_LIFETIME_MS="60000")
        cls.browser_log = open(os.path.join(cls.scratch, "browser.log"), "w")
        cls.browser = DevTools(
            [shutil.which("chromium"), "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
             "--enable-unsafe-extension-debugging", "--remote-debugging-pipe",
             "--user-data-dir=" + profile, "about:blank"], env, cls.browser_log)
        loaded = cls.browser.call("Extensions.loadUnpacked", {"path": EXTENSION})
        assert loaded["id"] == cls.extension_id, loaded
        cls.worker = cls._attach_to_worker()

    @classmethod
    def _attach_to_worker(cls):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for target in cls.browser.call("Target.getTargets")["targetInfos"]:
                if target["type"] == "service_worker" and cls.extension_id in target["url"]:
                    session = cls.browser.call("Target.attachToTarget",
                                               {"targetId": target["targetId"], "flatten": True})
                    session = session["sessionId"]
                    cls.browser.call("Runtime.runIfWaitingForDebugger", session=session)
                    return session
            time.sleep(0.2)
        raise TimeoutError("the extension's worker never started")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.browser_log.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def evaluate(self, expression):
        """The value the expression's promise resolves to, or the text it is rejected with."""
        deadline = time.monotonic() + 30
        while True:
            result = self.browser.call("Runtime.evaluate", {
                "expression": expression, "awaitPromise": True, "returnByValue": True},
                session=self.worker, timeout=60)
            if "exceptionDetails" not in result:
                return result["result"].get("value")
            description = result["exceptionDetails"].get("exception", {}).get("description", "")
            # The worker's globals exist once its script has run.
            if "is not defined" in description and time.monotonic() < deadline:
                time.sleep(0.2)
                continue
            return "rejected: " + description.splitlines()[0]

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
    if shutil.which("chromium") is None:
        print("SKIPPED: no chromium on PATH; scripts/setup.sh installs it. The host has NOT been "
              "tested with a real browser.", flush=True)
        sys.exit(SKIPPED)
    BrowserTest.host, BrowserTest.stand_in = (os.path.abspath(p) for p in sys.argv[1:])
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
